/*
 * The constructor loads the labels once: parse fills count default labels and then overwrites them
 * from the stored lines. Each label lives in its own heap object, so the pointers that label()
 * hands out do not move when the vector grows.
 */
#include "app/recordlabels/recordlabelsmodel.h"

#include "foundation/wktsettings.h"

#include <QMetaEnum>

namespace {

// Names are matched exactly as enumerator names. For example, "Key_A" gives Qt::Key_A, while
// "key_a" or an empty name gives NoKey.
int keyCode(const QString &name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Qt::Key>().keyToValue(name.toLatin1().constData(), &ok);
    return ok && !name.isEmpty() ? value : RecordLabel::NoKey;
}

} // namespace

RecordLabelsModel::RecordLabelsModel(WkTSettings *settings, const QString &key, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_key(key)
{
    load();
}

RecordLabelsModel::~RecordLabelsModel() = default;

const RecordLabel *RecordLabelsModel::label(int index) const
{
    if (index < 0 || index >= int(m_labels.size()))
        return nullptr;
    return m_labels.at(size_t(index)).get();
}

QList<RecordLabel> RecordLabelsModel::parse(const QString &stored, int count)
{
    QList<RecordLabel> labels;
    for (int i = 0; i < count; ++i) {
        RecordLabel label;
        // For a count of 10, indexes 0 to 8 get Key_1 to Key_9, since the digit key codes are
        // consecutive, and index 9 gets Key_0.
        label.key = i == count - 1 ? Qt::Key_0 : Qt::Key_1 + i;
        labels.append(label);
    }
    const QString text = stored.trimmed();
    if (text.isEmpty())
        return labels;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Lines past count are ignored. A line "Go" without ";" gets the text "Go", and its empty
    // second part gives NoKey.
    for (int i = 0; i < std::min(int(lines.size()), count); ++i) {
        const QStringList parts = lines.at(i).trimmed().split(QLatin1Char(';'));
        labels[i].text = parts.value(0);
        labels[i].key = keyCode(parts.value(1));
    }
    return labels;
}

void RecordLabelsModel::load()
{
    // Here m_labels stays empty: count() still returns 10, while label() gives null for every
    // index.
    if (!m_settings || m_key.isEmpty())
        return;
    m_labels.clear();
    for (const RecordLabel &label : parse(m_settings->getValue(m_key).toString(), m_count))
        m_labels.push_back(std::make_unique<RecordLabel>(label));
}
