/*
 * Exercises the file helpers through Qt Test. Each _data slot feeds rows to the test of the same
 * name, and that test builds a throwaway tree in a QTemporaryDir with makeTree, calls one helper
 * and checks the result against the tree. Tests that give a helper an empty or relative path first
 * make the temporary folder the current one with CurrentFolder, so the path resolves to disposable
 * files and the test can check that they survive. The cases cover path spelling, folder creation
 * and clearing, protected folders, listing and copying trees, name and suffix handling, sizes,
 * removal and Base64 decoding.
 */
#include "foundation/fileutilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Strings = QList<QString>;

// Creates the entries below root: a name ending in "/" is a folder, anything else a small file.
static void makeTree(const QString &root, const Strings &entries)
{
    // Entries are made in the order listed. A file's parent folders are made on demand, so a file
    // entry needs no folder entry before it.
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/')) {
            // QVERIFY in a void helper records the failure and returns from makeTree only. The
            // calling test goes on and then fails on its own checks against the missing entry.
            QVERIFY(QDir().mkpath(root + u'/' + entry));
        } else {
            QFile file(root + u'/' + entry);
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each file holds its own relative name as UTF-8, so no file is empty and no two files
            // hold the same bytes.
            file.write(entry.toUtf8());
        }
    }
}

// Runs a block with the process's current folder set to dir, restoring it afterwards.
class CurrentFolder
{
public:
    // The previous folder is read before the switch, so the destructor can go back to it even when
    // a failed QVERIFY leaves the test early.
    explicit CurrentFolder(const QString &dir)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(dir);
    }
    ~CurrentFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// Qt Test runs each _data slot before its namesake and runs that test once for every row it added.
class TestFileUtilities : public QObject
{
    Q_OBJECT

private slots:
    void folderSlash_data();
    void folderSlash();
    void createIfNotExistsMakesParents();
    void clearFolder_data();
    void clearFolder();
    void clearFolderRefusesEmptyPath();
    void clearFolderRefusesTheCurrentFolder_data();
    void clearFolderRefusesTheCurrentFolder();
    void rootAndHomeAreProtected();
    void linksToFoldersAreNotFollowed();
    void getSubfolders_data();
    void getSubfolders();
    void getFilesOfTypes_data();
    void getFilesOfTypes();
    void getFilesOfTypesFullPaths();
    void getFilesOfTypesMissingFolder();
    void copyFolderStructure_data();
    void copyFolderStructure();
    void copyFolderStructureFromRelativeFolder();
    void acceptableFileName_data();
    void acceptableFileName();
    void fileNameParts_data();
    void fileNameParts();
    void replaceFileSuffix_data();
    void replaceFileSuffix();
    void filesizeNice_data();
    void filesizeNice();
    void removeFile();
    void removeFileRefusesEmptyPathAndFolders();
    void base64_data();
    void base64();
    void base64PercentEncoding_data();
    void base64PercentEncoding();
};

void TestFileUtilities::folderSlash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // An empty path stays empty and does not become "/".
    QTest::newRow("empty stays empty") << ""
                                       << "";
    // Backslashes become slashes and one trailing slash is added, so a file name can be appended
    // to the result directly.
    QTest::newRow("windows path") << "C:\\Users\\me\\Orvex"
                                  << "C:/Users/me/Orvex/";
    QTest::newRow("already slashed") << "/data/"
                                     << "/data/";
    // A trailing backslash is turned into the slash rather than followed by a second one.
    QTest::newRow("backslash at end") << "data\\"
                                      << "data/";
}

void TestFileUtilities::folderSlash()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileUtilities::FolderSlash(path), expected);
}

void TestFileUtilities::createIfNotExistsMakesParents()
{
    QTemporaryDir tmp;
    // None of the three levels exists yet, so the call has to make every parent.
    const QString deep = tmp.path() + "/a/b/c";
    QVERIFY(FileUtilities::createIfNotExists(deep));
    QVERIFY(QDir(deep).exists());
    // Calling again on a folder that exists still reports success.
    QVERIFY(FileUtilities::createIfNotExists(deep)); // exists already
    makeTree(tmp.path(), {"file"});
    // A folder cannot be made below a regular file, and the call reports this with false.
    QVERIFY(!FileUtilities::createIfNotExists(tmp.path() + "/file/sub")); // below a file
}

void TestFileUtilities::clearFolder_data()
{
    // true removes the folder itself; false leaves an empty folder where it was.
    QTest::addColumn<bool>("removeOnly");
    QTest::newRow("remove for good") << true;
    QTest::newRow("remove and recreate") << false;
}

void TestFileUtilities::clearFolder()
{
    QFETCH(bool, removeOnly);
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/http";
    // keep.txt lies beside the folder being cleared and shows that clearing reaches nothing above
    // the given folder.
    makeTree(tmp.path(), {"http/index.html", "http/js/app.js", "keep.txt"});
    QVERIFY(FileUtilities::clearFolder(folder, removeOnly));
    QCOMPARE(QDir(folder).exists(), !removeOnly);
    if (!removeOnly)
        QVERIFY(QDir(folder).isEmpty());
    QVERIFY(QFile::exists(tmp.path() + "/keep.txt"));
    // A missing folder is a failure in both modes, and the recreating mode does not create it.
    QVERIFY(!FileUtilities::clearFolder(tmp.path() + "/missing", removeOnly));
    QVERIFY(!QDir(tmp.path() + "/missing").exists());
}

void TestFileUtilities::clearFolderRefusesEmptyPath()
{
    // Qt reads an empty path as the current folder, and the application makes its data folder
    // the current one: clearing "" used to delete every recording.
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"2024.01.01-10.00.00.edf", "MentalStates/1.edf"});
    const CurrentFolder inData(tmp.path());
    // Both modes are refused, so an empty path can never reach the files of the current folder.
    QVERIFY(!FileUtilities::clearFolder(QString(), true));
    QVERIFY(!FileUtilities::clearFolder(QString(), false));
    QVERIFY(QFile::exists(tmp.path() + "/2024.01.01-10.00.00.edf"));
    QVERIFY(QFile::exists(tmp.path() + "/MentalStates/1.edf"));
}

void TestFileUtilities::clearFolderRefusesTheCurrentFolder_data()
{
    QTest::addColumn<QString>("path");
    // Each row names the current folder in a different way: a dot form, a detour through a
    // subfolder and back, a link to it, and its absolute path.
    QTest::newRow("./") << u"./"_qs;
    QTest::newRow(".") << u"."_qs;
    QTest::newRow("sub/..") << u"sub/.."_qs;
    QTest::newRow("link to it") << u"link"_qs;
    QTest::newRow("absolute") << u"<here>"_qs;
}

void TestFileUtilities::clearFolderRefusesTheCurrentFolder()
{
    // Only the empty text was refused: "./" run inside the data folder removed the whole
    // folder (every recording) and returned true.
    QFETCH(QString, path);
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"2024.01.01-10.00.00.edf", "sub/"});
    // The link is created at sub/.., which is the temporary folder itself, and it points back at
    // that folder. The relative name "link" therefore resolves to the current folder.
    QVERIFY(QFile::link(tmp.path(), tmp.path() + "/sub/../link"));
    // The absolute row gets the temporary folder's real path here, because that path exists only
    // after QTemporaryDir has made it.
    path.replace(u"<here>"_qs, tmp.path());
    const CurrentFolder inData(tmp.path());
    QVERIFY(!FileUtilities::clearFolder(path, true));
    QVERIFY(!FileUtilities::clearFolder(path, false));
    // A recording in the folder must survive all four refused calls.
    QVERIFY(QFile::exists(tmp.path() + "/2024.01.01-10.00.00.edf"));
}

void TestFileUtilities::rootAndHomeAreProtected()
{
    // "/" and "/." name the same root, so the check has to treat them as one folder. The home
    // folder is checked with and without a trailing slash.
    QVERIFY(FileUtilities::isProtectedFolder(u"/"_qs));
    QVERIFY(FileUtilities::isProtectedFolder(u"/."_qs));
    QVERIFY(FileUtilities::isProtectedFolder(QDir::homePath()));
    QVERIFY(FileUtilities::isProtectedFolder(QDir::homePath() + u"/"_qs));
    QTemporaryDir tmp;
    // An ordinary folder that exists is not protected.
    QVERIFY(!FileUtilities::isProtectedFolder(tmp.path()));
}

void TestFileUtilities::linksToFoldersAreNotFollowed()
{
    // Links to folders were followed: a link back to the parent listed the tree again at every
    // level (two such links took minutes) and the copy created the nested folders.
    QTemporaryDir tmp;
    // from/a/up points back up to from, which makes a loop. from/c/side points across to a, which
    // gives a second way into a. Following either link would repeat parts of the tree.
    makeTree(tmp.path(), {"from/a/b/", "from/c/"});
    QVERIFY(QFile::link(tmp.path() + "/from", tmp.path() + "/from/a/up"));
    QVERIFY(QFile::link(tmp.path() + "/from/a", tmp.path() + "/from/c/side"));
    // Only real folders are listed, and neither link is entered: one level of a/b/ and c/, with no
    // "up" or "side".
    QCOMPARE(FileUtilities::GetSubfolders(tmp.path() + "/from", false, true),
        (Strings {"a/", "a/b/", "c/"}));
    // The copy takes the same walk: real folders are made in the target and links are not copied.
    FileUtilities::CopyFolderStructure(tmp.path() + "/from", tmp.path() + "/to", false);
    QVERIFY(QDir(tmp.path() + "/to/a/b").exists());
    QVERIFY(!QFileInfo::exists(tmp.path() + "/to/a/up"));
    QVERIFY(!QFileInfo::exists(tmp.path() + "/to/c/side"));
}

void TestFileUtilities::getSubfolders_data()
{
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<Strings>("expected");
    // Folders whose names start with a dot (.hidden, x/.git) are left out. Names compare without
    // regard to case, which puts B between a and x.
    QTest::newRow("direct, names") << false << false << Strings {"a/", "B/", "x/"};
    // Full paths begin with the root exactly as FolderSlash spells it, which ends in one slash.
    QTest::newRow("direct, full") << true << false << Strings {"<root>a/", "<root>B/", "<root>x/"};
    // The walk is depth-first: a folder is followed at once by its own subfolders, so x/y/z/ comes
    // before x/Y2/.
    QTest::newRow("recursive, names")
        << false << true << Strings {"a/", "B/", "x/", "x/y/", "x/y/z/", "x/Y2/"};
    QTest::newRow("recursive, full") << true << true
                                     << Strings {"<root>a/", "<root>B/", "<root>x/", "<root>x/y/",
                                            "<root>x/y/z/", "<root>x/Y2/"};
}

void TestFileUtilities::getSubfolders()
{
    QFETCH(bool, fullPath);
    QFETCH(bool, recursive);
    QFETCH(Strings, expected);
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"x/y/z/", "x/Y2/", "x/.git/", "a/", "B/", ".hidden/", "file.txt"});
    // The expected prefix is built with the same FolderSlash call, so a result with "//" or with
    // no slash would not match.
    const QString root = FileUtilities::FolderSlash(tmp.path());
    for (QString &e : expected)
        e.replace("<root>", root);
    QCOMPARE(FileUtilities::GetSubfolders(tmp.path(), fullPath, recursive), expected);
}

void TestFileUtilities::getFilesOfTypes_data()
{
    QTest::addColumn<Strings>("extensions");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<Strings>("expected");
    // "edf" and "*.bdf" are both accepted. Matching ignores case (C.EDF), and the matches of all
    // patterns form one list sorted without regard to case.
    QTest::newRow("edf and *.bdf, one ordered list")
        << Strings {"edf", "*.bdf"} << false << Strings {"a.edf", "b.raw.bdf", "C.EDF"};
    // A leading dot is accepted as well.
    QTest::newRow(".edf form") << Strings {".edf"} << false << Strings {"a.edf", "C.EDF"};
    // The dot inside "tar.gz" is dropped, so the pattern matches web.targz and does not match
    // web.tar.gz.
    QTest::newRow("tar.gz becomes *.targz") << Strings {"tar.gz"} << false << Strings {"web.targz"};
    // With no extension every entry of the folder is listed, "." and ".." and the folder sub
    // included, but not .hidden.
    QTest::newRow("no extension lists everything")
        << Strings {} << false
        << Strings {".", "..", "a.edf", "b.raw.bdf", "C.EDF", "notes.txt", "sub", "web.tar.gz",
               "web.targz"};
    QTest::newRow("empty extension lists everything")
        << Strings {""} << false
        << Strings {".", "..", "a.edf", "b.raw.bdf", "C.EDF", "notes.txt", "sub", "web.tar.gz",
               "web.targz"};
    // In a recursive listing a folder's own files come before those of its subfolders, and the
    // file in .hidden is never found.
    QTest::newRow("recursive: own entries first")
        << Strings {"edf"} << true << Strings {"a.edf", "C.EDF", "sub/d.edf", "sub/deep/e.edf"};
}

void TestFileUtilities::getFilesOfTypes()
{
    QFETCH(Strings, extensions);
    QFETCH(bool, recursive);
    QFETCH(Strings, expected);
    QTemporaryDir tmp;
    makeTree(tmp.path(),
        {"a.edf", "C.EDF", "b.raw.bdf", "notes.txt", "web.tar.gz", "web.targz", "sub/d.edf",
            "sub/deep/e.edf", ".hidden/f.edf"});
    QCOMPARE(FileUtilities::getFilesOfTypes(tmp.path(), extensions, recursive, false), expected);
    // Rows with a single extension also go through getFilesOfType, which has to give the same
    // list.
    if (extensions.size() == 1)
        QCOMPARE(FileUtilities::getFilesOfType(tmp.path(), extensions.first(), recursive, false),
            expected);
}

void TestFileUtilities::getFilesOfTypesFullPaths()
{
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"a.edf", "sub/d.edf"});
    const QString base = QDir(tmp.path()).absolutePath();
    // A trailing "/" on the folder must not give "//" in the results.
    QCOMPARE(FileUtilities::getFilesOfType(tmp.path() + "/", "edf", true, true),
        (Strings {base + "/a.edf", base + "/sub/d.edf"}));
}

void TestFileUtilities::getFilesOfTypesMissingFolder()
{
    QTemporaryDir tmp;
    const QString missing = tmp.path() + "/missing";
    // A missing folder gives an empty list, even with no extension, where "." and ".." would
    // otherwise appear.
    QVERIFY(FileUtilities::getFilesOfTypes(missing, {"edf"}, false, false).isEmpty());
    QVERIFY(FileUtilities::getFilesOfTypes(missing, {}, true, true).isEmpty());
}

void TestFileUtilities::copyFolderStructure_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::newRow("folders only") << false;
    QTest::newRow("with files") << true;
}

void TestFileUtilities::copyFolderStructure()
{
    QFETCH(bool, withFiles);
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"from/top.txt", "from/a/b/deep.txt", "from/c/", "to/top.txt"});
    QFile existing(tmp.path() + "/to/top.txt");
    // The target's top.txt is overwritten with text the source does not have, so a copy over it
    // would show.
    QVERIFY(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
    existing.write("mine");
    existing.close();

    FileUtilities::CopyFolderStructure(tmp.path() + "/from", tmp.path() + "/to", withFiles);

    QVERIFY(QDir(tmp.path() + "/to/a/b").exists());
    QVERIFY(QDir(tmp.path() + "/to/c").exists());
    // The deep file reaches the target only when files are copied; its folders are made in both
    // modes.
    QCOMPARE(QFile::exists(tmp.path() + "/to/a/b/deep.txt"), withFiles);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("mine")); // an existing target is kept
}

void TestFileUtilities::copyFolderStructureFromRelativeFolder()
{
    // Targets were once made by replacing the source folder text inside the absolute source
    // path: a relative source, or one whose name recurs deeper down, sent files astray.
    QTemporaryDir tmp;
    // The source is given as a relative name, and that name comes back deeper down as inner/src,
    // which the copy has to keep as it is.
    makeTree(tmp.path(), {"src/g.txt", "src/inner/src/f.txt"});
    {
        // The inner scope gives the folder back as soon as the copy is done.
        const CurrentFolder here(tmp.path());
        FileUtilities::CopyFolderStructure("src", "dst", true);
    }
    QVERIFY(QFile::exists(tmp.path() + "/dst/g.txt"));
    QVERIFY(QFile::exists(tmp.path() + "/dst/inner/src/f.txt"));
    // A dst folder inside inner would mean the copy renamed the inner src as well.
    QVERIFY(!QDir(tmp.path() + "/dst/inner/dst").exists());
}

void TestFileUtilities::acceptableFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << "2024.01.01-10.00.00.edf" << true;
    QTest::newRow("pipe allowed") << "a|b" << true;
    QTest::newRow("cyrillic") << QString::fromUtf8("запись 1") << true;
    for (const char *bad : {"a/b", "a\\b", "c:d", "a*", "why?", "<x", "x>", "say \"hi\""})
        QTest::addRow("rejects %s", bad) << QString(bad) << false;
}

void TestFileUtilities::acceptableFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(FileUtilities::acceptableFileName(name), expected);
}

void TestFileUtilities::fileNameParts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("withSuffix");
    QTest::addColumn<QString>("withoutSuffix");
    QTest::addColumn<QString>("type");
    // With true the whole name is kept; with false only the last suffix is cut; filetype gives the
    // last suffix without its dot.
    QTest::newRow("double suffix") << "/data/b.tar.gz"
                                   << "b.tar.gz"
                                   << "b.tar"
                                   << "gz";
    QTest::newRow("recording") << "/d/x.raw.bdf"
                               << "x.raw.bdf"
                               << "x.raw"
                               << "bdf";
    QTest::newRow("no dot") << "/data/README"
                            << "README"
                            << "README"
                            << "";
    // The dot in a folder name is no suffix, so the file's type is empty.
    QTest::newRow("dot in folder only") << "/data.v2/README"
                                        << "README"
                                        << "README"
                                        << "";
}

void TestFileUtilities::fileNameParts()
{
    QFETCH(QString, path);
    QFETCH(QString, withSuffix);
    QFETCH(QString, withoutSuffix);
    QFETCH(QString, type);
    QCOMPARE(FileUtilities::filename(path, true), withSuffix);
    QCOMPARE(FileUtilities::filename(path, false), withoutSuffix);
    QCOMPARE(FileUtilities::filetype(path), type);
}

void TestFileUtilities::replaceFileSuffix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/data/a.edf"
                           << "bdf"
                           << "/data/a.bdf";
    // The suffix text used to be replaced everywhere in the path, folder names included, so
    // "edf/a.edf" became "bdf/a.bdf", a folder that does not exist.
    QTest::newRow("suffix text in folder name") << "edf/a.edf"
                                                << "bdf"
                                                << "edf/a.bdf";
    QTest::newRow("suffix text in base name") << "/r/edf.edf"
                                              << "bdf"
                                              << "/r/edf.bdf";
    QTest::newRow("only the last suffix") << "/r/a.raw.bdf"
                                          << "edf"
                                          << "/r/a.raw.edf";
    // A name without a suffix gives an empty string rather than one with a suffix added.
    QTest::newRow("no suffix gives empty") << "/r.d/a"
                                           << "bdf"
                                           << "";
}

void TestFileUtilities::replaceFileSuffix()
{
    QFETCH(QString, path);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(FileUtilities::replaceFileSuffix(path, suffix), expected);
}

void TestFileUtilities::filesizeNice_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("expected");
    // Up to 1024 bytes the size stays in bytes. Above that it is divided by 1024 and shown with
    // two decimals, for example 1536 / 1024 = 1.50 KB. The unit goes up only above 1024 of the one
    // below, so 1048576 is shown as 1024.00 KB.
    QTest::newRow("empty") << qint64(0) << "0 B";
    QTest::newRow("exactly 1024 stays bytes") << qint64(1024) << "1024 B";
    QTest::newRow("1025") << qint64(1025) << "1.00 KB";
    QTest::newRow("1536") << qint64(1536) << "1.50 KB";
    QTest::newRow("1 MiB stays KB") << qint64(1048576) << "1024.00 KB";
    QTest::newRow("1 MiB + 1") << qint64(1048577) << "1.00 MB";
    QTest::newRow("3 GiB (sparse)") << qint64(3) * 1024 * 1024 * 1024 << "3.00 GB";
}

void TestFileUtilities::filesizeNice()
{
    QFETCH(qint64, size);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/f.bin";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize makes a sparse file of the row's size without writing its bytes. The test skips where
    // the file system refuses one that large.
    if (!file.resize(size))
        QSKIP("file system refuses a sparse file of that size");
    file.close();
    QCOMPARE(FileUtilities::filesize(path), size);
    QCOMPARE(FileUtilities::filesizeNice(path), expected);
    // A missing file gives 0 and an empty text, not an error.
    QCOMPARE(FileUtilities::filesize(tmp.path() + "/missing"), qint64(0));
    QCOMPARE(FileUtilities::filesizeNice(tmp.path() + "/missing"), QString());
}

void TestFileUtilities::removeFile()
{
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"ro.txt"});
    const QString path = tmp.path() + "/ro.txt";
    // The file is made read-only for its owner, and removeFile has to remove it anyway.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    QVERIFY(FileUtilities::removeFile(path));
    QVERIFY(!QFile::exists(path));
    // Once the file is gone a second removal reports false.
    QVERIFY(!FileUtilities::removeFile(path)); // gone now
}

void TestFileUtilities::removeFileRefusesEmptyPathAndFolders()
{
    // Removal helpers given "" act on the current folder, the data folder; and a folder given
    // to removeFile had its permissions cut to rw------- before the removal failed.
    QTemporaryDir tmp;
    makeTree(tmp.path(), {"rec.edf", "sub/x.edf"});
    const CurrentFolder inData(tmp.path());
    QVERIFY(!FileUtilities::removeFile(QString()));
    const QString sub = tmp.path() + "/sub";
    // The permissions are read first, to show that refusing the folder leaves them as they were.
    const QFileDevice::Permissions before = QFileInfo(sub).permissions();
    QVERIFY(!FileUtilities::removeFile(sub));
    QCOMPARE(QFileInfo(sub).permissions(), before);
    QVERIFY(QFile::exists(tmp.path() + "/rec.edf"));
    QVERIFY(QFile::exists(sub + "/x.edf"));
}

void TestFileUtilities::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // The rows pair a text with its expected Base64 form: the empty text, non-Latin text taken as
    // UTF-8, and encodings that end in padding.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("cyrillic as UTF-8") << QString::fromUtf8("Привет") << "0J/RgNC40LLQtdGC";
    QTest::newRow("padding") << QString::fromUtf8("Ωmega?") << "zqltZWdhPw==";
    QTest::newRow("plus and slash") << QString::fromUtf8("ÿþ?") << "w7/Dvj8=";
}

void TestFileUtilities::base64()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(FileUtilities::base64_encode(text), encoded);
    // The QString and byte overloads both encode the UTF-8 bytes of the text, so they must agree.
    QCOMPARE(FileUtilities::base64_encode(text.toUtf8()), encoded);
    QCOMPARE(FileUtilities::base64_decode(encoded), text);
    QCOMPARE(FileUtilities::base64_decode_as_bytes(encoded), text.toUtf8());
    // Given bytes, the decoder returns the decoded bytes rather than a QString.
    QCOMPARE(FileUtilities::base64_decode(encoded.toLatin1()), text.toUtf8());
    // Lenient: missing padding and characters outside the alphabet are tolerated.
    QString sloppy = encoded;
    while (sloppy.endsWith(u'='))
        sloppy.chop(1);
    // With the padding removed and a newline put in the middle, decoding must still give the
    // original text.
    sloppy.insert(sloppy.size() / 2, u'\n');
    QCOMPARE(FileUtilities::base64_decode(sloppy), text);
}

void TestFileUtilities::base64PercentEncoding_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("expected");
    // %3D, %2B and %2F are unescaped before the Base64 is decoded; input with nothing escaped is
    // decoded as it is.
    QTest::newRow("two padding escapes") << "zqltZWdhPw%3D%3D" << QString::fromUtf8("Ωmega?");
    QTest::newRow("plus escaped") << "Pj4%2BPw%3D%3D"
                                  << ">>>?";
    QTest::newRow("slash escaped") << "w7%2FDvj8%3D" << QString::fromUtf8("ÿþ?");
    QTest::newRow("nothing escaped") << "Pj4+Pw=="
                                     << ">>>?";
}

void TestFileUtilities::base64PercentEncoding()
{
    QFETCH(QString, received);
    QFETCH(QString, expected);
    QCOMPARE(FileUtilities::base64_decodeFromPercentEncoding(received), expected);
    // The byte overload must give the same text.
    QCOMPARE(FileUtilities::base64_decodeFromPercentEncoding(received.toUtf8()), expected);
}

QTEST_GUILESS_MAIN(TestFileUtilities)
#include "tst_fileutilities.moc"
