#pragma once

#include <QObject>

#include <cstdint>

// Reports key presses and releases anywhere on the desktop as Qt signals, translating the
// Windows virtual-key codes of a small set of keys into Qt::Key values.
//
// Not available on Linux: a desktop-wide key hook would observe every keystroke typed into
// other programs, passwords included, and neither X11 without special rights nor Wayland
// allows it to an ordinary program. Install() therefore installs nothing and returns false;
// the key table and the signals are here, and keys can be injected by program (emitKeyPressed,
// or the hook procedure from a platform layer) for features built on them.
//
// GUI thread; the instance is created once, also under concurrent first use.
class GlobalKeyboard : public QObject
{
    Q_OBJECT
public:
    // Windows key message codes, as a platform layer hands them to keyboardProcedure.
    static constexpr unsigned KeyDownMessage = 0x0100;
    static constexpr unsigned KeyUpMessage = 0x0101;
    // Qt's code for a key without a name.
    static constexpr int UnknownKey = 0x1FFFFFF;

    static GlobalKeyboard *Instance();

    // Whether a desktop-wide hook could be installed: never on this platform.
    static bool isAvailable();
    // Installs the hook when possible and none is installed; returns whether one is installed.
    static bool Install();
    static void Uninstall();
    static bool IsInstalled();

    // The virtual-key code's Qt::Key, 0 for keys outside the table.
    static int getQKeyIndex(unsigned int virtualKey);
    // The same with UnknownKey for keys outside the table.
    static Qt::Key getQKey(unsigned int virtualKey);

    static void emitKeyPressed(Qt::Key key);
    static void emitKeyReleased(Qt::Key key);

    // One event of a low-level hook: with code 0 and a key-down or key-up message emits the
    // translated and then the raw signal. Returns 0: the event is never swallowed.
    static long keyboardProcedure(int code, unsigned message, unsigned virtualKey);

    bool isInstalled() const { return IsInstalled(); }
    // true: Install(); false: Uninstall() and false.
    bool setInstalled(bool installed);

signals:
    void keyPressedRaw(uint32_t key);
    void keyPressed(Qt::Key key);
    void keyReleasedRaw(uint32_t key);
    void keyReleased(Qt::Key key);

private:
    GlobalKeyboard() = default;
    static bool s_installed;
};
