/*
 * Keeps an installed flag and a singleton that emits key signals; because isAvailable() returns
 * false, Install() only logs and returns false unless the flag is already set. Translation goes
 * through getQKeyIndex, a switch on single codes followed by range rules, and getQKey maps its 0
 * to UnknownKey. keyboardProcedure and the emit helpers send the signals on the calling thread.
 */
#include "foundation/globalkeyboard.h"

#include "foundation/foundationlog.h"

bool GlobalKeyboard::s_installed = false;

GlobalKeyboard *GlobalKeyboard::Instance()
{
    // Created on the first call by a thread-safe local static and never deleted.
    static GlobalKeyboard *instance = new GlobalKeyboard; // lives to the end of the process
    return instance;
}

bool GlobalKeyboard::isAvailable()
{
    return false;
}

bool GlobalKeyboard::Install()
{
    if (s_installed)
        return true;
    if (!isAvailable()) {
        qCInfo(lcFoundation) << "Global keyboard hook: not available on this platform";
        return false;
    }
    s_installed = true;
    return true;
}

void GlobalKeyboard::Uninstall()
{
    // Only clears the flag; Install() never hooked anything.
    s_installed = false;
}

bool GlobalKeyboard::IsInstalled()
{
    return s_installed;
}

int GlobalKeyboard::getQKeyIndex(unsigned int virtualKey)
{
    switch (virtualKey) {
    case 13:
        return Qt::Key_Enter;
    case 17:
    // Three codes give Key_Control, so only the raw signals keep them apart.
    case 162:
    case 163:
        return Qt::Key_Control;
    case 27:
        return Qt::Key_Escape;
    case 32:
        return Qt::Key_Space;
    case 33:
        return Qt::Key_PageUp;
    case 34:
        return Qt::Key_PageDown;
    case 37:
        return Qt::Key_Left;
    case 38:
        return Qt::Key_Up;
    case 39:
        return Qt::Key_Right;
    case 40:
        return Qt::Key_Down;
    case 160:
    case 161:
        return Qt::Key_Shift;
    case 164:
    case 165:
        return Qt::Key_Alt;
    case 187:
        return Qt::Key_Plus;
    case 189:
        return Qt::Key_Minus;
    default:
        break;
    }
    if ((virtualKey >= 48 && virtualKey <= 57) || (virtualKey >= 65 && virtualKey <= 90))
        return int(virtualKey); // digits and letters share their codes with Qt
    // 112 gives Qt::Key_F1 and 123 gives Qt::Key_F12, by offset from the first.
    if (virtualKey >= 112 && virtualKey <= 123)
        return Qt::Key_F1 + int(virtualKey - 112);
    return 0;
}

Qt::Key GlobalKeyboard::getQKey(unsigned int virtualKey)
{
    const int key = getQKeyIndex(virtualKey);
    // 0 becomes UnknownKey, so callers always get a Qt::Key value.
    return Qt::Key(key == 0 ? UnknownKey : key);
}

void GlobalKeyboard::emitKeyPressed(Qt::Key key)
{
    emit Instance()->keyPressed(key);
}

void GlobalKeyboard::emitKeyReleased(Qt::Key key)
{
    emit Instance()->keyReleased(key);
}

long GlobalKeyboard::keyboardProcedure(int code, unsigned message, unsigned virtualKey)
{
    // Any other code or message is passed over without a signal.
    if (code != 0 || (message != KeyDownMessage && message != KeyUpMessage))
        return 0;
    const Qt::Key key = getQKey(virtualKey);
    GlobalKeyboard *keyboard = Instance();
    if (message == KeyDownMessage) {
        emit keyboard->keyPressed(key);
        emit keyboard->keyPressedRaw(virtualKey);
    } else {
        emit keyboard->keyReleased(key);
        emit keyboard->keyReleasedRaw(virtualKey);
    }
    return 0;
}

bool GlobalKeyboard::setInstalled(bool installed)
{
    if (installed)
        return Install();
    Uninstall();
    return false;
}
