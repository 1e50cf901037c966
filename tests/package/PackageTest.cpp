/*
 * Tests of the built .deb. UnpackedPackage extracts its files and control data with dpkg-deb into
 * a temporary root, and each test reads from there: the control fields, the maintainer scripts,
 * the installed files and their modes, the desktop entry, icon, manual page, documents and lintian
 * overrides, and the systemd unit through UnitFile. Small helpers split relation fields, read
 * permission bits, decompress gzip files and pair override lines with the comment above them. The
 * lintian test works on the .deb itself, and the unit test asks systemd-analyze for an exposure
 * score when the tool is present.
 */
#include "tests/fixtures/Printers.h"
#include "tests/package/PackageCommon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>

#include <sys/stat.h>

// The package as it comes out of scripts/package, unpacked and read: its
// control data, its files, what lintian says of it, and the service unit.

namespace {

// The package unpacked with dpkg-deb into a temporary root, as dpkg would lay
// it out on a machine, without running its maintainer scripts.
class UnpackedPackage
{
public:
    // All the work happens here; a failure is only recorded, so each test has to check ok() before
    // reading anything.
    UnpackedPackage()
    {
        m_deb = packageFile();
        if (m_deb.isEmpty()) {
            m_failure = QStringLiteral("no single hollvan_*.deb in " HOLLVAN_PACKAGE_DIR);
            return;
        }
        // The files go to the root and the control files to root/DEBIAN; both commands run even
        // when the first fails, and their failures are appended together.
        for (const QStringList &command : {QStringList {"dpkg-deb", "-x", m_deb, m_root.path()},
                                           QStringList {"dpkg-deb", "-e", m_deb, control()}}) {
            const CommandResult result = runCommand(command);
            if (!result.ok())
                m_failure += result.describe(command);
        }
    }

    bool ok() const { return m_root.isValid() && m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    QString deb() const { return m_deb; }
    // A path of the installed system, inside the temporary root.
    QString path(const QString &absolute) const { return m_root.path() + absolute; }
    // e.g. "bin/hollvan" becomes the temporary root followed by "/opt/hollvan/bin/hollvan".
    QString installed(const QString &relative) const
    {
        return path(InstallPrefix + u'/' + relative);
    }
    QString control() const { return m_root.path() + QStringLiteral("/DEBIAN"); }
    QString field(const QString &name) const
    {
        // Each call runs dpkg-deb on the .deb rather than reading the unpacked control file; a
        // field that is not there gives an empty string.
        return QString::fromUtf8(runCommand({"dpkg-deb", "--field", m_deb, name}).out).trimmed();
    }
    UnitFile unit() const
    {
        // A missing unit file reads as empty text, so the UnitFile has no keys and every has() is
        // false.
        return UnitFile(QString::fromUtf8(
            readAll(path(QStringLiteral("/usr/lib/systemd/system/hollvan.service")))));
    }

private:
    // Removed with everything unpacked into it when the fixture is destroyed.
    QTemporaryDir m_root;
    QString m_deb;
    QString m_failure;
};

// Package names of a relation field (Depends, Suggests, ...), without
// versions and architectures.
QStringList relationNames(const QString &field)
{
    QStringList names;
    // e.g. "libc6 (>= 2.36), libfoo:amd64 | libbar" gives "libc6", "libfoo", "libbar": every
    // alternative counts, the text after the first space (the version) is dropped, and so is the
    // ":arch" qualifier.
    for (const QString &entry : field.split(u',', Qt::SkipEmptyParts)) {
        for (const QString &alternative : entry.split(u'|'))
            names.append(alternative.trimmed().section(u' ', 0, 0).section(u':', 0, 0));
    }
    return names;
}

mode_t modeBits(const QString &path)
{
    struct stat st
    {
    };
    // The mask keeps the permission, set-ID and sticky bits and drops the file type, so a
    // directory reads as e.g. 02770; stat follows symbolic links, and a failed stat gives 0, which
    // never matches an expected mode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QString gunzip(const QString &path)
{
    // A failed gzip gives empty text, so the content checks that follow fail instead.
    return QString::fromUtf8(runCommand({"gzip", "-dc", path}).out);
}

// The override lines of a lintian overrides file, each with its reason: the
// comment above it, which holds for the overrides that follow it up to an
// empty line or the next comment (empty when it has none).
QList<std::pair<QString, QString>> overridesWithReasons(const QString &text)
{
    QList<std::pair<QString, QString>> overrides;
    QString reason;
    // Tells the first line of a new comment block apart from a line continuing the current one.
    bool inComment = false;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'#')) {
            // e.g. "# a", "# b", "x", "y", "", "z" gives x and y the reason "a b" and gives z an
            // empty one.
            if (!inComment)
                reason.clear();
            reason += line.mid(1).trimmed() + u' ';
            inComment = true;
        } else {
            inComment = false;
            if (line.isEmpty())
                reason.clear();
            else
                overrides.append({line, reason.trimmed()});
        }
    }
    return overrides;
}

TEST(Package, ControlFieldsNameTheRuntimeAndScriptsNeverEnableTheService)
{
    UnpackedPackage package;
    ASSERT_TRUE(package.ok()) << qPrintable(package.failure());
    EXPECT_EQ(package.field(QStringLiteral("Package")), QStringLiteral("hollvan"));
    EXPECT_EQ(package.field(QStringLiteral("Version")), QStringLiteral(HOLLVAN_VERSION));
    // The package must match the architecture of the machine that runs the test.
    EXPECT_EQ(package.field(QStringLiteral("Architecture")),
              QString::fromUtf8(runCommand({"dpkg", "--print-architecture"}).out).trimmed());
    const QStringList depends = relationNames(package.field(QStringLiteral("Depends")));
    for (const char *needed : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins",
                               "libjpeg62-turbo", "libsystemd0", "adduser"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(needed)))
            << needed << " missing from Depends: " << qPrintable(depends.join(u' '));
    }
    // The opener of the help pages and what it pulls in stay off a server.
    EXPECT_TRUE(relationNames(package.field(QStringLiteral("Suggests")))
                    .contains(QStringLiteral("xdg-utils")));
    for (const char *field : {"Depends", "Recommends"}) {
        EXPECT_FALSE(relationNames(package.field(QLatin1String(field)))
                         .contains(QStringLiteral("xdg-utils")))
            << field;
    }
    // A name, then an address in angle brackets; the captured domain must contain a dot and must
    // not be localhost.
    const QRegularExpression maintainer(QStringLiteral("^[^<>]+ <[^@\\s]+@([^@\\s>]+)>$"));
    const auto address = maintainer.match(package.field(QStringLiteral("Maintainer")));
    ASSERT_TRUE(address.hasMatch()) << qPrintable(package.field(QStringLiteral("Maintainer")));
    EXPECT_TRUE(address.captured(1).contains(u'.')) << qPrintable(address.captured(1));
    EXPECT_FALSE(address.captured(1).contains(QStringLiteral("localhost")));

    // The tool and the verb must be on the same line, since '.' does not cross newlines; the word
    // boundaries keep "restart" and "update-state" from matching.
    const QRegularExpression enabling(QStringLiteral(
        "(systemctl|deb-systemd-helper|deb-systemd-invoke)\\s.*\\b(enable|start)\\b"));
    for (const char *name : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(name);
        const QString script = package.control() + u'/' + QLatin1String(name);
        // ASSERT ends the whole test at the first script that is missing or not executable.
        ASSERT_TRUE(QFileInfo(script).isExecutable());
        // sh -n parses the script without running it.
        const CommandResult syntax = runCommand({"sh", "-n", script});
        EXPECT_TRUE(syntax.ok()) << qPrintable(syntax.describe({"sh", "-n", script}));
        const QString content = QString::fromUtf8(readAll(script));
        EXPECT_FALSE(enabling.match(content).hasMatch())
            << qPrintable(enabling.match(content).captured());
    }
    const QByteArray postinst = readAll(package.control() + QStringLiteral("/postinst"));
    // Plain substring checks on the script's bytes.
    EXPECT_TRUE(postinst.contains("adduser --quiet --system"));
    EXPECT_TRUE(postinst.contains("adduser --quiet hollvan dialout"));
    EXPECT_TRUE(postinst.contains("deb-systemd-helper update-state hollvan.service"));
    const QByteArray postrm = readAll(package.control() + QStringLiteral("/postrm"));
    EXPECT_TRUE(postrm.contains("deb-systemd-helper disable hollvan.service"));
    EXPECT_TRUE(postrm.contains("deb-systemd-helper purge hollvan.service"));
}

TEST(Package, LaysOutTheWorkingDirectoryWithTheDesktopServiceAndDocuments)
{
    UnpackedPackage package;
    ASSERT_TRUE(package.ok()) << qPrintable(package.failure());

    for (const char *program : {"bin/hollvan", "bin/hollvan-launch", "bin/zmt-sim"}) {
        const QFileInfo info(package.installed(QLatin1String(program)));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program;
    }
    EXPECT_TRUE(QFileInfo(package.installed(QStringLiteral("help/pl_main.html"))).isFile());
    // data/ holds the password hash: nothing for others, set-group-ID so that
    // what one operator makes stays the group's.
    const struct
    {
        const char *folder;
        mode_t mode;
    } folders[] = {{"data", 02770}, {"log", 02770}, {"dev", 0755}};
    for (const auto &f : folders) {
        SCOPED_TRACE(f.folder);
        const QString path = package.installed(QLatin1String(f.folder));
        // These folders must be shipped empty.
        EXPECT_TRUE(QDir(path).exists() && QDir(path).isEmpty());
        EXPECT_EQ(modeBits(path), f.mode);
    }
    // The expected value is a path on the real system rather than inside the temporary root, so
    // only an absolute link target matches it.
    EXPECT_EQ(QFileInfo(package.path(QStringLiteral("/usr/bin/hollvan"))).symLinkTarget(),
              InstallPrefix + QStringLiteral("/bin/hollvan-launch"));

    const QString desktop = QString::fromUtf8(
        readAll(package.path(QStringLiteral("/usr/share/applications/hollvan.desktop"))));
    // The newlines around each key require it to fill a whole line.
    EXPECT_TRUE(desktop.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(desktop.contains(QStringLiteral("\nExec=/opt/hollvan/bin/hollvan-launch\n")));
    EXPECT_TRUE(desktop.contains(QStringLiteral("\nIcon=hollvan\n")));
    const QString validator
        = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Without the validator this check is skipped silently.
    if (!validator.isEmpty()) {
        const QStringList command {
            validator, package.path(QStringLiteral("/usr/share/applications/hollvan.desktop"))};
        const CommandResult valid = runCommand(command);
        EXPECT_TRUE(valid.ok()) << qPrintable(valid.describe(command));
    }

    QXmlStreamReader icon(readAll(
        package.path(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/hollvan.svg"))));
    ASSERT_TRUE(icon.readNextStartElement());
    EXPECT_EQ(icon.name(), QStringLiteral("svg"));
    // Reading to the end makes the reader check that the whole document is well formed, not just
    // its root element.
    while (!icon.atEnd())
        icon.readNext();
    EXPECT_FALSE(icon.hasError()) << qPrintable(icon.errorString());

    // The manual page names the installed paths and has the sections an
    // administrator looks for.
    const QString manual = gunzip(package.path(QStringLiteral("/usr/share/man/man8/hollvan.8.gz")));
    EXPECT_TRUE(manual.contains(QStringLiteral("\n.TH HOLLVAN 8 ")));
    for (const char *section :
         {"NAME", "SYNOPSIS", "FILES", "ENVIRONMENT", "SERVICE", "EXIT STATUS"}) {
        EXPECT_TRUE(manual.contains(QStringLiteral("\n.SH ") + QLatin1String(section) + u'\n'))
            << section;
    }
    EXPECT_TRUE(manual.contains(QStringLiteral("/opt/hollvan/bin/hollvan")));
    // Any '@' fails this check, including one inside an address.
    EXPECT_FALSE(manual.contains(u'@')) << "a placeholder left in the manual page";

    const QString doc = package.path(QStringLiteral("/usr/share/doc/hollvan/"));
    EXPECT_TRUE(readAll(doc + QStringLiteral("copyright"))
                    .startsWith("Format: https://www.debian.org/doc/packaging-manuals/"
                                "copyright-format/1.0/\n"));
    // The first changelog entry must carry the version that was built.
    EXPECT_TRUE(gunzip(doc + QStringLiteral("changelog.gz"))
                    .startsWith(QStringLiteral("hollvan (" HOLLVAN_VERSION ") ")));

    // Every deliberate exception to Debian's rules says why.
    const auto overrides = overridesWithReasons(QString::fromUtf8(
        readAll(package.path(QStringLiteral("/usr/share/lintian/overrides/hollvan")))));
    EXPECT_FALSE(overrides.isEmpty());
    for (const auto &[line, reason] : overrides) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("hollvan: "))) << qPrintable(line);
        // The reason is the joined, trimmed comment text and must be at least 40 characters long.
        EXPECT_GE(reason.size(), 40) << "no reason given for " << qPrintable(line);
    }
}

// Errors and warnings fail; only the overridden tags pass, and those only
// because the package says why.
TEST(Package, LintianFindsNoErrorAndNoWarning)
{
    const QString deb = packageFile();
    ASSERT_FALSE(deb.isEmpty()) << "no single hollvan_*.deb in " HOLLVAN_PACKAGE_DIR;
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    ASSERT_FALSE(lintian.isEmpty()) << "lintian is not installed (scripts/package installs it)";
    // Judged by its report: with the overridden tags shown, lintian's own
    // status counts them as failures.
    const QStringList command {lintian, "--fail-on", "none", "--show-overrides", deb};
    // With --fail-on none the exit status stays 0 even when there are tags, so ok() only means
    // lintian ran; the report is judged below.
    const CommandResult result = runCommand(command);
    const QString report = QString::fromUtf8(result.out);
    // The whole report goes to the test log, even when the test passes.
    std::printf("%s", qPrintable(result.describe(command)));
    ASSERT_TRUE(result.ok()) << qPrintable(result.describe(command));
    // Only E, W and O lines about the package are read; other letters, such as informational tags,
    // pass unchecked.
    const QRegularExpression tag(QStringLiteral("^([EWO]): hollvan: (\\S+)"),
                                 QRegularExpression::MultilineOption);
    QStringList overridden;
    for (const auto &m : tag.globalMatch(report)) {
        // Any error or warning line fails here.
        EXPECT_EQ(m.captured(1), QStringLiteral("O")) << qPrintable(m.captured());
        overridden.append(m.captured(2));
    }
    // A tag overridden for several files is counted once, and sorting makes the comparison
    // independent of order; an override that is added or no longer needed changes the list and
    // fails.
    overridden.removeDuplicates();
    overridden.sort();
    EXPECT_EQ(overridden,
              QStringList(
                  {QStringLiteral("dir-or-file-in-opt"), QStringLiteral("non-standard-dir-perm")}));
}

// The sandbox keeps what the program needs (its data and log folders, serial
// devices by class, IPv4 and a local socket) and closes the rest; the unit
// and the launcher give new files the same permissions.
TEST(Package, ServiceUnitIsSandboxedToWhatTheProgramNeeds)
{
    UnpackedPackage package;
    ASSERT_TRUE(package.ok()) << qPrintable(package.failure());
    const UnitFile unit = package.unit();
    const struct
    {
        const char *key;
        const char *value;
    } settings[] = {
        {"User", "hollvan"},
        {"Group", "hollvan"},
        {"SupplementaryGroups", "dialout"},
        {"WorkingDirectory", "/opt/hollvan"},
        {"ExecStart", "/opt/hollvan/bin/hollvan"},
        {"Type", "notify"},
        {"NotifyAccess", "main"},
        {"WatchdogSec", "30"},
        {"Restart", "on-failure"},
        {"WantedBy", "multi-user.target"},
        {"NoNewPrivileges", "yes"},
        {"CapabilityBoundingSet", ""},
        {"AmbientCapabilities", ""},
        {"ProtectSystem", "strict"},
        {"ReadWritePaths", "/opt/hollvan/data /opt/hollvan/log"},
        {"ProtectHome", "yes"},
        {"PrivateTmp", "yes"},
        {"DevicePolicy", "closed"},
        {"RestrictAddressFamilies", "AF_UNIX AF_INET"},
        {"ProtectKernelTunables", "yes"},
        {"ProtectKernelModules", "yes"},
        {"ProtectKernelLogs", "yes"},
        {"ProtectControlGroups", "yes"},
        {"RestrictNamespaces", "yes"},
        {"LockPersonality", "yes"},
        {"SystemCallArchitectures", "native"},
    };
    // has() tells a key with an empty value, as CapabilityBoundingSet must have, from a missing
    // one; value() compares the last line given.
    for (const auto &s : settings) {
        EXPECT_TRUE(unit.has(QLatin1String(s.key))) << s.key;
        EXPECT_EQ(unit.value(QLatin1String(s.key)), QLatin1String(s.value)) << s.key;
    }
    // Every DeviceAllow line, in this exact order.
    EXPECT_EQ(unit.values(QStringLiteral("DeviceAllow")),
              QStringList({"char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw", "char-pts rw"}));
    // Only the first filter line is checked; later lines may narrow it further.
    EXPECT_EQ(unit.values(QStringLiteral("SystemCallFilter")).first(),
              QStringLiteral("@system-service"));
    EXPECT_FALSE(unit.has(QStringLiteral("PrivateNetwork")))
        << "the single-instance lock must stay shared with the operators' copy";
    for (const char *variable :
         {"QT_QPA_PLATFORM=offscreen", "HOLLVAN_UNATTENDED=1", "XDG_RUNTIME_DIR=/run/hollvan"}) {
        EXPECT_TRUE(unit.environment().contains(QLatin1String(variable))) << variable;
    }

    // The umask line must stand alone on its line in the launcher.
    const QRegularExpression launcherUmask(QStringLiteral("^umask ([0-7]+)$"),
                                           QRegularExpression::MultilineOption);
    const auto launcher = launcherUmask.match(
        QString::fromUtf8(readAll(package.installed(QStringLiteral("bin/hollvan-launch")))));
    ASSERT_TRUE(launcher.hasMatch());
    bool octal = false;
    // Read as octal, so "0007" gives 7; a missing key gives empty text and leaves octal false.
    EXPECT_EQ(unit.value(QStringLiteral("UMask")).toUInt(&octal, 8), 007u);
    EXPECT_TRUE(octal);
    EXPECT_EQ(launcher.captured(1).toUInt(nullptr, 8), 007u);

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // All the checks above have already run before the test is skipped.
    if (analyze.isEmpty())
        GTEST_SKIP() << "no systemd-analyze: the options are checked by reading only";
    // --offline=true judges the unit file itself, without asking a running service manager.
    const QStringList command {
        analyze, "security", "--offline=true",
        package.path(QStringLiteral("/usr/lib/systemd/system/hollvan.service"))};
    const CommandResult security = runCommand(command);
    const auto score = QRegularExpression(QStringLiteral("Overall exposure level for "
                                                         "hollvan\\.service: ([0-9.]+)"))
                           .match(QString::fromUtf8(security.out));
    ASSERT_TRUE(score.hasMatch()) << qPrintable(security.describe(command));
    std::printf("systemd-analyze security: exposure %s\n", qPrintable(score.captured(1)));
    // A lower score means less exposure; anything above 1.5 fails.
    EXPECT_LE(score.captured(1).toDouble(), 1.5) << qPrintable(security.describe(command));
}

} // namespace
