/*
 * Describes one amplifier channel: its index, name, type, two group numbers, scale and three
 * filter cut-offs, with lists of cut-off values offered for selection. The same data moves through
 * three forms, each with a reader and a writer: a table view by column, a semicolon-separated
 * key=value text line, and a JSON object. createFilterChain turns the cut-offs into owned filter
 * objects at filters.sampleFreq, and removeFilterChain drops them. Copies of a channel start
 * without a chain.
 */
#include "signal/amplifierchannel.h"

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"
#include "signal/signallog.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Order of both Butterworth filters built for the chain.
constexpr int FilterOrder = 4;
// Notch bandwidth in the pole radius 1 - 3 * bandwidth / fs, which sets the 9 Hz floor on the
// sampling rate.
constexpr float NotchBandwidth = 3.0f; // Hz
// Highest group number offered; the group range holds 0 to 136, which is 137 entries.
constexpr int GroupRangeLast = 136;

// The text of a float that reads back as the same float: six significant digits, as the
// channel's text form has always used, and more only when a value needs them.
QString exactFloatText(float value)
{
    // Non-finite values skip the read-back loop and print at six digits.
    if (!std::isfinite(value))
        return QString::number(double(value), 'g', 6);
    // Example: 0.1f reads back equal at six digits, while 1.0000001f prints as 1 until eight
    // digits give 1.0000001. Nine digits always round-trip a float.
    for (int precision = 6; precision < 9; ++precision) {
        const QString text = QString::number(double(value), 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString displayFloatText(float value)
{
    // Six significant digits for display; unlike exactFloatText, the text may not read back as the
    // same float.
    return QString::number(double(value), 'g', 6);
}

// The characters that would split or end a field of the text form.
QString encodeName(const QString &name)
{
    // Each character is looked at once, so the '%' of an inserted escape is never escaped again;
    // e.g. a;b becomes a%3Bb.
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        switch (c.unicode()) {
        case '%':
            out += QLatin1String("%25");
            break;
        case ';':
            out += QLatin1String("%3B");
            break;
        case '=':
            out += QLatin1String("%3D");
            break;
        case '\r':
            out += QLatin1String("%0D");
            break;
        case '\n':
            out += QLatin1String("%0A");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes exactly the five escapes of encodeName; any other '%' stays as written.
QString decodeName(const QString &text)
{
    // Fast path for names written without escapes.
    if (!text.contains(QLatin1Char('%')))
        return text;
    static const struct
    {
        const char *escape;
        char16_t character;
    } escapes[] = {{"%25", u'%'}, {"%3B", u';'}, {"%3D", u'='}, {"%0D", u'\r'}, {"%0A", u'\n'}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text.at(i) == QLatin1Char('%')) {
            // mid clips at the end, so a trailing % with fewer than two characters after it is
            // copied as written.
            const QStringView rest = QStringView(text).mid(i, 3);
            for (const auto &e : escapes) {
                // Hex digits match in either case, so %3b decodes like %3B.
                if (rest.compare(QLatin1String(e.escape), Qt::CaseInsensitive) == 0) {
                    out += QChar(e.character);
                    // Together with the loop's ++i, this skips the two characters after the %.
                    i += 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text.at(i);
    }
    return out;
}

void addOffered(QList<float> &values, float value)
{
    // Exact float comparison keeps the list sorted ascending without duplicates; e.g. adding 30 to
    // {20, 40} gives {20, 30, 40}.
    if (values.contains(value))
        return;
    values.append(value);
    std::sort(values.begin(), values.end());
}

unsigned int offeredIndex(const QList<float> &values, float value)
{
    const qsizetype position = values.indexOf(value);
    // A value not in the list maps to 0, the same index as the first entry.
    return position < 0 ? 0u : unsigned(position);
}

QList<QString> offeredTexts(const QList<float> &values)
{
    QList<QString> texts;
    texts.reserve(values.size());
    for (float v : values)
        texts.append(displayFloatText(v));
    return texts;
}

// A low-pass, high-pass or notch frequency the chain can be built for: strictly between 0 and
// half the sampling rate, at a finite positive sampling rate.
bool usableFrequency(float frequency, float samplingRate)
{
    // Example: at 250 Hz any cut-off in (0, 125) Hz is usable; 125 and above are not.
    return std::isfinite(samplingRate) && samplingRate > 0 && std::isfinite(frequency)
        && frequency > 0 && frequency < samplingRate / 2;
}

} // namespace

// Channel type names, indexed by ChannelType value; getTextType and setTextChannelType convert
// through positions in this list.
const QStringList AmplifierChannel::st_TypeRange {QStringLiteral("EEG"), QStringLiteral("ECG"),
    QStringLiteral("EMG"), QStringLiteral("EOG"), QStringLiteral("Resp"), QStringLiteral("GSR"),
    QStringLiteral("PPG"), QStringLiteral("Temp")};
// Fixed choice texts for the cut-off fields; the per-channel offered lists in filters are separate
// and grow through the setters.
const QStringList AmplifierChannel::st_LPFRange {QStringLiteral("0 "), QStringLiteral("20"),
    QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("50"), QStringLiteral("60"),
    QStringLiteral("70")};
const QStringList AmplifierChannel::st_HPFRange {QStringLiteral("0 "), QStringLiteral("0.5"),
    QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("10"),
    QStringLiteral("20"), QStringLiteral("50")};
const QStringList AmplifierChannel::st_BSFRange {
    QStringLiteral("0 "), QStringLiteral("50"), QStringLiteral("60")};
// Filled once, at the first construction, by fillGroupRange.
QStringList AmplifierChannel::st_GroupRange;

void AmplifierChannel::fillGroupRange()
{
    // Channels are built on the node threads (EDF reader) and the GUI thread alike.
    static std::once_flag once;
    std::call_once(once, [] {
        // Skips the fill when the list already has content.
        if (!st_GroupRange.isEmpty())
            return;
        // The list is built locally and assigned in one step.
        QStringList range;
        range.reserve(GroupRangeLast + 1);
        for (int i = 0; i <= GroupRangeLast; ++i)
            range.append(QString::number(i));
        st_GroupRange = range;
    });
}

AmplifierChannel::AmplifierChannel()
{
    fillGroupRange();
}

AmplifierChannel::AmplifierChannel(unsigned int index, float scale, ChannelType type)
    : index(int(index))
    , type(type)
    , scale(scale)
{
    fillGroupRange();
}

AmplifierChannel::AmplifierChannel(const AmplifierChannel *other)
{
    fillGroupRange();
    if (!other)
        return;
    // Copies the offered lists and the sampling rate, but neither the chain nor the cached filter
    // text, which getTextFilterView rebuilds.
    index = other->index;
    scale = other->scale;
    group = other->group;
    filters.lpf = other->filters.lpf;
    filters.hpf = other->filters.hpf;
    filters.bsf = other->filters.bsf;
    filters.sampleFreq = other->filters.sampleFreq;
    filters.lpfValues = other->filters.lpfValues;
    filters.hpfValues = other->filters.hpfValues;
    filters.bsfValues = other->filters.bsfValues;
    type = other->type;
    name = other->name;
}

// Filters copies its chain as an empty one, so the member-wise copy never shares filters.
AmplifierChannel::AmplifierChannel(const AmplifierChannel &other)
    : index(other.index)
    , filterText(other.filterText)
    , name(other.name)
    , type(other.type)
    , scale(other.scale)
    , filters(other.filters)
    , group(other.group)
{
    fillGroupRange();
}

AmplifierChannel &AmplifierChannel::operator=(const AmplifierChannel &other)
{
    if (this == &other)
        return *this;
    index = other.index;
    filterText = other.filterText;
    name = other.name;
    type = other.type;
    scale = other.scale;
    filters = other.filters; // deletes this channel's filters; the chain stays empty
    group = other.group;
    return *this;
}

AmplifierChannel::AmplifierChannel(const QJsonObject &json)
{
    fillGroupRange();
    // Missing keys read as 0 or empty; an out-of-range type number is kept and shows as an empty
    // type text.
    index = json.value(QLatin1String("index")).toInt();
    name = json.value(QLatin1String("name")).toString();
    type = ChannelType(json.value(QLatin1String("type")).toInt());
    scale = float(json.value(QLatin1String("scale")).toDouble());
    group.group1 = unsigned(json.value(QLatin1String("G1")).toInteger());
    group.group2 = unsigned(json.value(QLatin1String("G2")).toInteger());
    const QJsonObject f = json.value(QLatin1String("filters")).toObject();
    // Only the three cut-offs are read; offered lists and sampling rate keep their defaults.
    filters.lpf = float(f.value(QLatin1String("LPF")).toDouble());
    filters.hpf = float(f.value(QLatin1String("HPF")).toDouble());
    filters.bsf = float(f.value(QLatin1String("BSF")).toDouble());
}

AmplifierChannel::AmplifierChannel(const QString &text)
{
    fillGroupRange();
    parseStringData(text);
}

AmplifierChannel::~AmplifierChannel() = default;

QString AmplifierChannel::getTextType() const
{
    const int value = int(type);
    if (value < 0 || value >= st_TypeRange.size())
        return QString();
    return st_TypeRange.at(value);
}

void AmplifierChannel::setTextChannelType(const QString &text)
{
    const qsizetype position = st_TypeRange.indexOf(text);
    // An unknown text falls back to EEG.
    type = position < 0 ? EEG : ChannelType(position);
}

void AmplifierChannel::getGroupValue(unsigned int &group1, unsigned int &group2) const
{
    group1 = group.group1;
    group2 = group.group2;
}

void AmplifierChannel::setLPF(float value)
{
    // Clearing the cached text makes getTextFilterView rebuild it with the new value.
    filterText.clear();
    filters.lpf = value;
    addOffered(filters.lpfValues, value);
}

void AmplifierChannel::setHPF(float value)
{
    filterText.clear();
    filters.hpf = value;
    addOffered(filters.hpfValues, value);
}

void AmplifierChannel::setBSF(float value)
{
    filterText.clear();
    filters.bsf = value;
    addOffered(filters.bsfValues, value);
}

unsigned int AmplifierChannel::getCurrentIndexLPF() const
{
    return offeredIndex(filters.lpfValues, filters.lpf);
}

unsigned int AmplifierChannel::getCurrentIndexHPF() const
{
    return offeredIndex(filters.hpfValues, filters.hpf);
}

unsigned int AmplifierChannel::getCurrentIndexBSF() const
{
    return offeredIndex(filters.bsfValues, filters.bsf);
}

QList<QString> AmplifierChannel::getLPFValues() const
{
    return offeredTexts(filters.lpfValues);
}

QList<QString> AmplifierChannel::getHPFValues() const
{
    return offeredTexts(filters.hpfValues);
}

QList<QString> AmplifierChannel::getBSFValues() const
{
    return offeredTexts(filters.bsfValues);
}

void AmplifierChannel::setFilterData(const Filters &value)
{
    // Only the three cut-offs are taken from value.
    filters.lpf = value.lpf;
    filters.hpf = value.hpf;
    filters.bsf = value.bsf;
}

QString AmplifierChannel::getTextFilterView() const
{
    if (filterText.isEmpty()) {
        // Built once and cached in the mutable filterText; %f prints six decimals, e.g.
        // HP:0.500000;LP:40.000000;BS:50.000000;.
        filterText = QString::asprintf(
            "HP:%f;LP:%f;BS:%f;", double(filters.hpf), double(filters.lpf), double(filters.bsf));
    }
    return filterText;
}

QString AmplifierChannel::getTextValue(int column) const
{
    // Column order differs from the text form's field order used by setCurrentValue: column 1 is
    // the type, field 1 the name.
    switch (column) {
    case 0:
        return QString::number(index);
    case 1:
        return getTextType();
    case 2:
        return name;
    case 3:
        return QString::number(group.group1);
    case 4:
        return QString::number(group.group2);
    case 5:
        return displayFloatText(scale);
    case 6:
        return displayFloatText(filters.hpf);
    case 7:
        return displayFloatText(filters.lpf);
    case 8:
        return displayFloatText(filters.bsf);
    default:
        return QString();
    }
}

void AmplifierChannel::setCurrentValue(int field, const QString &text)
{
    // Field numbers follow makeTextView's order, so parseStringData can pass each part's position;
    // unparseable numbers become 0.
    switch (field) {
    case 0:
        index = text.toInt();
        break;
    case 1:
        // Names are stored escaped in the text form.
        name = decodeName(text);
        break;
    case 2:
        setTextChannelType(text);
        break;
    case 3:
        group.group1 = unsigned(text.toInt());
        break;
    case 4:
        group.group2 = unsigned(text.toInt());
        break;
    case 5:
        scale = text.toFloat();
        break;
    case 6:
        filters.lpf = text.toFloat();
        break;
    case 7:
        filters.hpf = text.toFloat();
        break;
    case 8:
        filters.bsf = text.toFloat();
        break;
    default:
        break;
    }
}

QByteArray AmplifierChannel::makeTextView() const
{
    // Example: index=3;name=Fp1;type=EEG;g1=0;g2=0;scale=1;LPF=40;HPF=0.5;BSO=50 followed by a
    // newline, nine fields in setCurrentValue's order.
    const QString line = QLatin1String("index=") + QString::number(index) + QLatin1String(";name=")
        + encodeName(name) + QLatin1String(";type=") + getTextType() + QLatin1String(";g1=")
        + QString::number(group.group1) + QLatin1String(";g2=") + QString::number(group.group2)
        + QLatin1String(";scale=") + exactFloatText(scale) + QLatin1String(";LPF=")
        + exactFloatText(filters.lpf) + QLatin1String(";HPF=") + exactFloatText(filters.hpf)
        + QLatin1String(";BSO=") + exactFloatText(filters.bsf) + QLatin1Char('\n');
    return line.toUtf8();
}

void AmplifierChannel::parseStringData(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    // A line of fewer than seven parts is not taken as a channel, and nothing is changed.
    if (parts.size() <= 6)
        return;
    for (int i = 0; i < parts.size(); ++i) {
        const QStringList pieces = parts.at(i).split(QLatin1Char('='));
        // The key before '=' is ignored: a part's position decides the field. Only the piece
        // between the first '=' and any second one is used, which is why encodeName escapes '=' in
        // names.
        if (pieces.size() >= 2)
            setCurrentValue(i, pieces.at(1));
    }
}

QJsonObject AmplifierChannel::toJson() const
{
    QJsonObject f;
    f.insert(QLatin1String("LPF"), double(filters.lpf));
    f.insert(QLatin1String("HPF"), double(filters.hpf));
    f.insert(QLatin1String("BSF"), double(filters.bsf));
    QJsonObject json;
    json.insert(QLatin1String("index"), index);
    json.insert(QLatin1String("name"), name);
    json.insert(QLatin1String("type"), int(type));
    json.insert(QLatin1String("scale"), double(scale));
    // Groups are written as 64-bit integers, so values above the int range stay positive.
    json.insert(QLatin1String("G1"), qint64(group.group1));
    json.insert(QLatin1String("G2"), qint64(group.group2));
    json.insert(QLatin1String("filters"), f);
    return json;
}

void AmplifierChannel::createFilterChain()
{
    // An existing chain is kept; call removeFilterChain first to rebuild after the cut-offs or
    // sampling rate change.
    if (!filters.chain.isEmpty())
        return;
    const float fs = filters.sampleFreq;
    auto leftOut = [this, fs](const char *kind, float frequency, const char *reason) {
        qCWarning(lcSignal).nospace()
            << "Channel " << name << ": " << kind << " at " << frequency << " Hz left out for "
            << fs << " Hz sampling (" << reason << ")";
    };
    const char *outsideBand = "it must lie strictly between 0 and half the sampling rate";

    // A cut-off of 0 or below means no filter and no warning; filters are appended in the order
    // low-pass, high-pass, notch.
    if (filters.lpf > 0) {
        if (usableFrequency(filters.lpf, fs)) {
            filters.chain.append(std::make_unique<ButterworthFilter>(
                AbstractFilter::LowPass, FilterOrder, fs, filters.lpf, filters.lpf));
        } else {
            leftOut("low-pass", filters.lpf, outsideBand);
        }
    }
    if (filters.hpf > 0) {
        if (usableFrequency(filters.hpf, fs)) {
            filters.chain.append(std::make_unique<ButterworthFilter>(
                AbstractFilter::HighPass, FilterOrder, fs, filters.hpf, filters.hpf));
        } else {
            leftOut("high-pass", filters.hpf, outsideBand);
        }
    }
    if (filters.bsf > 0) {
        // The notch's pole radius is 1 - 3 * bandwidth / fs; at or below 0 the design is void.
        const bool polesInside = 1.0f - 3.0f * NotchBandwidth / fs > 0.0f;
        // Example: at 9 Hz the radius is 1 - 9 / 9 = 0 and the notch is not built; at 10 Hz the
        // radius is 0.1.
        auto notch = usableFrequency(filters.bsf, fs) && polesInside
            ? std::make_unique<NotchFilter>(fs, filters.bsf, NotchBandwidth)
            : nullptr;
        // A notch that was built but reports it is not ready is left out as well.
        if (notch && notch->isReady()) {
            filters.chain.append(std::move(notch));
        } else {
            leftOut("notch", filters.bsf,
                usableFrequency(filters.bsf, fs) ? "a 3 Hz notch needs a sampling rate above 9 Hz"
                                                 : outsideBand);
        }
    }
}

void AmplifierChannel::removeFilterChain()
{
    // The chain owns its filters through unique_ptr, so clearing destroys them.
    filters.chain.clear();
}
