/*
 * Builds the category tree of the API reference page. Titles and descriptions are translated when
 * create runs, and the long HTML descriptions of the device, storage, filter and intro sections
 * are put together from translated sentences and fixed markup. create makes every category with
 * owner as its last constructor argument and links the BCI and data sub-categories into their
 * parents' children lists. topLevel returns only the roots; the nested categories are reachable
 * only through those lists.
 */
#include "api/apicategories.h"

#include "api/htwscommandcategory.h"

#include <QCoreApplication>

namespace {

// Takes the translation context explicitly, so that texts of several contexts (device, data,
// intro, BCI, generic) can share one helper. The text follows whatever translation is loaded when
// it is called.
QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

QString deviceText()
{
    // Only the sentence, the column headers and the words for channel(s) are translated; the table
    // markup, channel counts, frequencies and electrode names stay fixed.
    const char *c = "DeviceCategory";
    return tr(c,
               "Data frequency depends on the number of selected channels. For devices with higher "
               "amount of supported channels it is possible to select less channels for greater "
               "data frequency.")
        + "<br/><br/><table><tr><th>" + tr(c, "Channels") + "</th><th>" + tr(c, "Frequency")
        + "</th><th>" + tr(c, "Names") + "</th></tr><tr><td>8 " + tr(c, "channels")
        + "</td><td>125 Hz</td><td>O1, P3, C3, F3, F4, C4, P4, O2</td></tr><tr><td>6 "
        + tr(c, "channels") + "</td><td>125 Hz</td><td>O1, T3, Fp1, Fp2, T4, O2</td></tr><tr><td>1 "
        + tr(c, "channel") + "</td><td>1000 Hz</td><td>O1</td></tr></table><br/>";
}

QString storageText()
{
    const char *c = "DataCategory";
    // The link markup is passed in through arg rather than written into the source text, so
    // translators never see or alter the anchors. The anchors point at command ids on the
    // reference page.
    return tr(c, "All data comes channel-wise. To get channel names use the %1 command.")
               .arg(QStringLiteral(
                   "\"<a class=\"cmd\" href=\"#currentDeviceInfo\">CurrentDeviceInfo</a>\""))
        + tr(c,
            "Data samples are stored for 'StorageTime' seconds, 10 seconds by default.'Grab...' "
            "commands get data and clear the queue, so the next time it is called - it returns "
            "only newly added samples.Some commands (e.g. %1 and %2) require enabled 'Data Grab "
            "Mode' in which the software stores data for several seconds. By default this "
            "feature is off for memory/processor optimisations.")
              .arg(QStringLiteral("<a class=\"cmd\" href=\"#rawData\">RawData</a>"),
                  QStringLiteral("'...<span class=\"cmd\">History</span>'"));
}

QString filtersText()
{
    const char *c = "DataCategory";
    // Each filter sentence is translated on its own, while the list markup between them stays
    // fixed.
    return tr(c, "Original data from the device is processing by several filters:") + "<ul><li>"
        + tr(c,
            "Low-pass filter (LPF) - minifies occurence of signals <strong>below</strong> it's "
            "value in Hz. Default is 40 Hz.")
        + "<li>"
        + tr(c,
            "Hi-pass filter (HPF) - minifies occurence of signals <strong>over</strong> it's "
            "value in Hz. Default is 2 Hz.")
        + "<li>"
        + tr(c,
            "Band stop filter (BSF) - <strong>strictly</strong> minifies signals "
            "<strong>equal</strong> to it's value in Hz. Default is 50 Hz.")
        + "</ul>" + tr(c, "If a filter value is \"0\" - it is turned off.");
}

QString introText()
{
    const char *c = "IntroCategory";
    // "$port" is left as literal text here; the reference builder replaces it with the HTTP port
    // after the descriptions are inserted into the page. The sample reply block at the end is not
    // translated.
    return tr(c,
               "OrvexPro software works as a server and is available for HTTP requests and "
               "WebSockets connection.<br/><br/>This page provides live data requests - press "
               "<run>Run</run> near each command.")
        + "<br/><br/><span class=\"http\"><strong>HTTP</strong></span> "
        + tr(c, "interaction parts are marked with ") + "<span class=\"http\">"
        + tr(c, "blue outlines") + "</span>.<br/>"
        + tr(c, "OrvexPro is available across you local network.") + " "
        + tr(c, "HTTP server is available at")
        + " \"<span class=\"http\">http://127.0.0.1:$port</span>\"" + "<br/><br/>"
        + "<span class=\"ws\"><strong>WebSockets</strong></span> "
        + tr(c, "interaction parts are marked with ") + "<span class=\"ws\">"
        + tr(c, "green outlines") + "</span>.<br/>" + tr(c, "WebSocket server is available on port")
        + " " + "\"<span class=\"ws\">1336</span>\"<br/>" + tr(c, "The server works in two modes:")
        + "<br/>- <em>JSON</em> (" + tr("Generic", "e.g.")
        + " '{\"command\":\"meditation\"}') <br/>- <em>simple text</em> (" + tr("Generic", "e.g.")
        + " \"meditation\") " + tr(c, "which") + " <span class=\"httpws\">" + tr(c, "corresponds")
        + "</span> " + tr(c, "to HTTP commands") + "<br/><br/>"
        + tr(c, "All commands are case insensitive (e.g. \"RAWDATA\", \"rawData\", \"RawData\").")
        + "<br/><br/>"
        + tr(c,
            "OrvexPro server's output will be in JSON format, which will always have "
            "<inlinecode>\"result\"</inlinecode> and <inlinecode>\"time\"</inlinecode>, where "
            "<inlinecode>\"result\"</inlinecode> will be <inlinecode>true</inlinecode> if the "
            "command was performed successfully.<br/>")
        + "<code>{\n  \"result\": true,\n  \"time\": \"2020-10-25 10:20:30\"\n}</code>";
}

} // namespace

ApiCategories ApiCategories::create(QObject *owner)
{
    // Every category gets an empty third argument and owner as its last argument; the struct
    // itself only holds the pointers.
    auto make = [owner](const QString &name, const QString &description) {
        return new HTWSCommandCategory(name, description, {}, owner);
    };
    const char *data = "DataCategory";
    const char *bciContext = "BCICategory";
    ApiCategories c;
    c.meditation = make(tr(bciContext, "Meditation"),
        tr(bciContext, "Percentage of how much the user is relaxed, meditated (high alpha)"));
    c.concentration = make(tr(bciContext, "Concentration"),
        tr(bciContext, "Percentage of how much the user is focused"));
    c.mentalStates = make(tr(bciContext, "Mental states"),
        tr(bciContext,
            "Discrete brain state recognition (states are recorded for every user and every "
            "session separately)"));
    // Shorthand and "Data samples" have no description, so the reference builder writes their
    // headings alone.
    c.shorthand = make(tr(bciContext, "Shorthand"), {});
    c.bci = make(tr(bciContext, "BCI: meditation, concentration, mental&nbsp;states"),
        tr(bciContext, "Standard BCI modes in OrvexPro are:"));
    // The order of this list is the order in which the children are written under the BCI heading.
    c.bci->children = {c.meditation, c.concentration, c.mentalStates, c.shorthand};
    c.device = make(tr("DeviceCategory", "Device"), deviceText());
    // The storage category has an empty title, so its heading is empty and its text stands
    // directly under the data group's heading.
    c.storage = make({}, storageText());
    c.filters = make(tr(data, "Filters"), filtersText());
    c.dataSamples = make(tr(data, "Data samples"), {});
    c.spectrum = make(tr(data, "Spectrum"),
        tr(data, "Spectrum is calculated via FFT of the filtered data. The dimension is in uV"));
    c.rhythms = make(tr(data, "Rhythms"),
        tr(data,
            "By default the software calculated standard rhythms (alpha, beta, delta, gamma, "
            "theta) and outputs their respective percentage (of overall spectrum) values."));
    c.recording = make(tr(data, "Recording"),
        tr(data,
            "The software starts recording filtered data to EDF and other data (rhythms, "
            "meditation/concentration) to KVD file (stands for \"OrvexData\", really just a "
            "\"CSV\")"));
    // The data group's title names the storage time, while the storage text itself sits in its
    // untitled first child.
    c.dataGroup = make(tr(data, "Storage time and 'Data grab mode'"), {});
    c.dataGroup->children
        = {c.storage, c.filters, c.dataSamples, c.spectrum, c.rhythms, c.recording};
    c.intro = make(tr("IntroCategory", "Intro"), introText());
    c.miscellaneous = make(tr("MiscellaneousCategory", "Miscellaneous"), {});
    return c;
}

// Only the roots are listed; a category placed here and also in a children list would be reached
// twice.
QList<HTWSCommandCategory *> ApiCategories::topLevel() const
{
    return {intro, device, dataGroup, bci, miscellaneous};
}
