#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class WkTSettings;

// One record label: a text bound to a keyboard key.
struct RecordLabel
{
    static constexpr int NoKey = 0x1FFFFFF; // Qt::Key_unknown
    int key = NoKey; // a Qt::Key code
    QString text;
};

// The ten record labels, loaded from one text setting: one line per label, "text;Key_Name"
// (the name of a Qt::Key enumerator, letter case counting). Without a stored line a label keeps
// its default: the digit keys 1 to 9 and 0, with empty texts. A line that names no enumerator
// (or has no ";") gives its label no key.
//
// GUI thread, like the settings. The labels are loaded once, by the constructor.
class RecordLabelsModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int LabelCount = 10;

    // settings is not owned; null or an empty key leaves the labels empty.
    RecordLabelsModel(WkTSettings *settings, const QString &key, QObject *parent = nullptr);
    ~RecordLabelsModel() override;

    int count() const { return m_count; }
    // The label at index, or null outside 0 .. count() - 1.
    const RecordLabel *label(int index) const;

    // The labels of a setting's text (the defaults for the missing lines).
    static QList<RecordLabel> parse(const QString &text, int count = LabelCount);

private:
    void load();

    std::vector<std::unique_ptr<RecordLabel>> m_labels;
    WkTSettings *m_settings = nullptr;
    QString m_key;
    int m_count = LabelCount;
};
