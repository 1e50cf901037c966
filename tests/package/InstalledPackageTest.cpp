/*
 * Each test gets its own ScratchSystem and is skipped when that cannot be had. It installs the
 * package with installPackage before anything else, then checks results two ways: from outside
 * through system.path, and inside the copy through system.run, where the copy's own users, groups
 * and links apply. The helpers above the tests wrap run for dpkg, stat and setpriv. The service
 * test starts the simulator and the service through system.enter as child processes of this test,
 * talks to the service over TCP, and then reads its log and files from outside.
 */
#include "tests/fixtures/FreePort.h"
#include "tests/fixtures/Printers.h"
#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"
#include "tests/package/PackageCommon.h"
#include "tests/package/ScratchSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstdio>

// The package installed, used, removed and purged with dpkg in a scratch
// copy of this machine, the way an administrator goes through it.

namespace {

// When the scratch system could not be made, this ends the test body as skipped and puts the
// failure text in the skip message. It must be used as a statement at the top of a test.
#define SKIP_WITHOUT(system)                                                                       \
    if (!(system).ok())                                                                            \
    GTEST_SKIP() << qPrintable((system).failure())

// Empty on success and a description of the command otherwise, the same convention the callers
// check with isEmpty() for installPackage.
QString dpkg(const ScratchSystem &system, const QStringList &arguments)
{
    const CommandResult result = system.run(QStringList {"dpkg"} + arguments);
    return result.ok() ? QString() : result.describe(QStringList {"dpkg"} + arguments);
}

// Owner, group and permission bits of a path inside, by name, as the
// scratch system's own user database has them ("hollvan hollvan 2770").
QString ownership(const ScratchSystem &system, const QString &path)
{
    // %a prints the octal mode without a leading zero, so a setgid folder open to owner and group
    // reads 2770 and a plain group-writable file reads 660.
    return QString::fromUtf8(system.run({"stat", "-c", "%U %G %a", path}).out).trimmed();
}

UnitFile installedUnit(const ScratchSystem &system)
{
    // Read from outside through the copy's path, so no command runs inside.
    return UnitFile(QString::fromUtf8(
        readAll(system.path(QStringLiteral("/usr/lib/systemd/system/hollvan.service")))));
}

// Runs a shell script inside as the given user with the given groups.
CommandResult runAs(const ScratchSystem &system, const QString &user, const QString &groups,
                    const QString &script, const QByteArray &input = {})
{
    // The real and effective group is the first name in the comma list, and the whole list becomes
    // the supplementary groups: "nogroup,hollvan" gives gid nogroup plus membership of hollvan.
    return system.run({"setpriv", "--reuid=" + user, "--regid=" + groups.section(u',', 0, 0),
                       "--groups=" + groups, "sh", "-c", script},
                      input);
}

// The service started the way systemd starts it, as far as that goes without
// systemd: the unit's user and groups, no capabilities, no new privileges,
// its environment, umask and working directory, and the runtime and cache
// folders it asks for. The rest of the sandbox only systemd applies.
QStringList serviceCommand(const ScratchSystem &system, const UnitFile &unit, QString *failure)
{
    const QString user = unit.value(QStringLiteral("User"));
    const QString group = unit.value(QStringLiteral("Group"));
    // These are the user's groups as the copy's group database has them. The unit's
    // SupplementaryGroups are added after them, and a group listed in both (dialout, say) is kept
    // once.
    QStringList groups = QString::fromUtf8(system.run({"id", "-Gn", user}).out)
                             .trimmed()
                             .split(u' ', Qt::SkipEmptyParts);
    groups += unit.value(QStringLiteral("SupplementaryGroups")).split(u' ', Qt::SkipEmptyParts);
    groups.removeDuplicates();

    // This stands in for systemd's RuntimeDirectory= and CacheDirectory=, making /run/<name> and
    // /var/cache/<name> owned by the unit's user and group with its mode. Failures are collected
    // into *failure instead of stopping, so the caller sees them all at once.
    for (const char *kind : {"Runtime", "Cache"}) {
        const QString name = unit.value(QLatin1String(kind) + QStringLiteral("Directory"));
        const QString mode = unit.value(QLatin1String(kind) + QStringLiteral("DirectoryMode"));
        const QString parent = QLatin1String(kind) == QLatin1String("Runtime")
            ? QStringLiteral("/run/")
            : QStringLiteral("/var/cache/");
        const QStringList command {"install", "-d", "-o", user,         "-g",
                                   group,     "-m", mode, parent + name};
        const CommandResult made = system.run(command);
        if (!made.ok())
            *failure += made.describe(command);
    }
    // enter only builds a command line (its first element is the program) that the caller starts
    // itself. setpriv drops ids, capabilities and environment, env adds the unit's variables, and
    // sh applies the umask, changes into the working directory and execs ExecStart. Passing those
    // three as positional parameters keeps their values out of the script text.
    return system.enter(QStringList {"setpriv", "--reuid=" + user, "--regid=" + group,
                                     "--groups=" + groups.join(u','), "--no-new-privs",
                                     "--bounding-set=-all", "--inh-caps=-all", "--reset-env", "--",
                                     "env"}
                        + unit.environment()
                        + QStringList {"sh", "-c", "umask \"$1\" && cd \"$2\" && exec \"$3\"", "sh",
                                       unit.value(QStringLiteral("UMask")),
                                       unit.value(QStringLiteral("WorkingDirectory")),
                                       unit.value(QStringLiteral("ExecStart"))});
}

// The README's recipe for trying the installed service: the simulator, run
// by root, makes dev/COM1 a terminal of the dialout group; the configuration
// is written as the service user; the service user serves through it.
TEST(InstalledPackage, ServiceUserServesThroughTheSimulatorRecipe)
{
    ScratchSystem system;
    SKIP_WITHOUT(system);
    const QString installed = installPackage(system);
    ASSERT_TRUE(installed.isEmpty()) << qPrintable(installed);

    // id -Gn lists the primary group first, so the expected order is fixed.
    const QStringList groups
        = QString::fromUtf8(system.run({"id", "-Gn", "hollvan"}).out).trimmed().split(u' ');
    EXPECT_EQ(groups, QStringList({"hollvan", "dialout"}));
    // The setgid bit (the 2 in 2770) makes files created in these folders take the group hollvan,
    // which the ownership checks at the end rely on.
    for (const char *folder : {"data", "log"}) {
        EXPECT_EQ(ownership(system, InstallPrefix + u'/' + QLatin1String(folder)),
                  QStringLiteral("hollvan hollvan 2770"))
            << folder;
    }

    const UnitFile unit = installedUnit(system);
    // command is a shell builtin, so it runs through sh, and the check is made inside the copy,
    // not on this machine.
    if (!system.run({"sh", "-c", "command -v systemd-analyze"}).ok()) {
        std::printf("no systemd-analyze: the unit is checked by reading only\n");
    } else {
        const QStringList verify {"systemd-analyze", "verify",
                                  "/usr/lib/systemd/system/hollvan.service"};
        const CommandResult verified = system.run(verify);
        // Any output from verify, including a mere warning, counts as a failure.
        EXPECT_TRUE(verified.ok() && verified.out.isEmpty() && verified.err.isEmpty())
            << qPrintable(verified.describe(verify));
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No setpriv here, so the simulator runs as root, which it needs to give dev/COM1 the dialout
    // group. The record file lies in the copy's /tmp.
    const QStringList simCommand = system.enter(
        {InstallPrefix + QStringLiteral("/bin/zmt-sim"), "--group", "dialout", "--mode", "0660",
         "--record", "/tmp/record", InstallPrefix + QStringLiteral("/dev/COM1")});
    sim.start(simCommand.first(), simCommand.mid(1));
    ASSERT_TRUE(sim.waitForStarted(10000));
    // Stops the simulator on every way out of the test, including a failed ASSERT that returns
    // early.
    const auto stopSim = qScopeGuard([&] {
        sim.terminate();
        sim.waitForFinished(10000);
    });
    QByteArray simOut;
    // The service must not open COM1 before the simulator has made it. Output is accumulated
    // because one read may hold only part of the marker.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            simOut += sim.readAllStandardOutput();
            return simOut.contains("READY ");
        },
        20000));

    const quint16 port = freeListeningPort();
    ASSERT_NE(port, 0);
    // The port reaches the service only through this settings file. The expected value is compared
    // byte for byte at the end, after the service has exited.
    const QByteArray portSettings = "RS232=COM1\r\nPort:" + QByteArray::number(port);
    for (const auto &[name, bytes] :
         {std::pair {"Hollvan.cf", QByteArray("Auto\r\n127.0.0.1\tlocalhost\t1\r\n")},
          std::pair {"Hollvan.pr", portSettings}}) {
        // Written as hollvan with umask 007 so the files come out 660 and, through the setgid
        // folder, in group hollvan, as an operator following the recipe would make them.
        const CommandResult written = runAs(
            system, QStringLiteral("hollvan"), QStringLiteral("hollvan"),
            QStringLiteral("umask 007 && cat > /opt/hollvan/data/") + QLatin1String(name), bytes);
        ASSERT_TRUE(written.ok()) << qPrintable(written.describe({"write", name}));
    }

    QString failure;
    const QStringList command = serviceCommand(system, unit, &failure);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    // The working directory of the process on this side; the service's own directory is set by the
    // cd in the command.
    const QTemporaryDir scratchDir;
    ProgramProcess program(command.first(), scratchDir.path(), ProgramProcess::Mode::Unattended);
    program.process().setArguments(command.mid(1));
    ASSERT_TRUE(program.start());

    TcpClient client;
    ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
    client.setNoDelay();
    ASSERT_TRUE(client.send("ZMT?"));
    // ZMT? and odczyt 1 are answered with an echo after ANS:, while LOCKE is answered with exactly
    // nine bytes.
    EXPECT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
              QByteArray("ANS:ZMT?\n"));
    ASSERT_TRUE(client.send("LOCKE"));
    EXPECT_EQ(client.receive(9), QByteArray("EXE 000\r\n"));
    ASSERT_TRUE(client.send("odczyt 1"));
    EXPECT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
              QByteArray("ANS:odczyt 1\n"));
    // LOCKE is absent from the record: only ZMT? and odczyt 1 reached the serial line.
    EXPECT_EQ(readAll(system.path(QStringLiteral("/tmp/record"))), QByteArray("ZMT?odczyt 1"));

    // systemctl stop: SIGTERM, and the program closes as its Exit button does.
    program.signal(SIGTERM);
    ASSERT_TRUE(program.stopped()) << qPrintable(program.stderrText());
    EXPECT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
    EXPECT_TRUE(client.waitForClosed());

    const QString work = system.path(InstallPrefix + u'/');
    const QStringList logs = QDir(work + QStringLiteral("log"))
                                 .entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    // A single log file proves the service wrote one log for this one run.
    ASSERT_EQ(logs.size(), 1);
    const QStringList lines
        = WorkDir::fromDiskForm(readAll(work + QStringLiteral("log/") + logs.first()))
              .split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected {
        QStringLiteral("> Witamy w programie Hollvan"),
        QStringLiteral("> Autostart włączony"),
        QStringLiteral("> Port szeregowy jest otwarty"),
        QStringLiteral("> Autoryzowani klienci:"),
        QStringLiteral("> localhost IP=[127.0.0.1]"),
        QStringLiteral("> Serwer jest aktywny"),
        QStringLiteral("> Nowe połączenie IP=[127.0.0.1] zostało przyjęte"),
        QStringLiteral("> Blokada włączona przez IP=[127.0.0.1]"),
        QStringLiteral("> Rozłączenie IP=[127.0.0.1]"),
        QStringLiteral("> Blokada wyłączona"),
        QStringLiteral("> Serwer jest wyłączony"),
    };
    // Only the endings are compared, so whatever a line carries before the expected text does not
    // matter. The count pins the exact sequence of events from start to SIGTERM.
    ASSERT_EQ(lines.size(), expected.size()) << qPrintable(lines.join(u'\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines.at(i).endsWith(expected.at(i))) << qPrintable(lines.at(i));
    EXPECT_EQ(readAll(work + QStringLiteral("data/Hollvan.pr")), portSettings);

    // What the service wrote belongs to it and the operators' group, and to
    // nobody else.
    for (const QString &file :
         {QStringLiteral("log/") + logs.first(), QStringLiteral("data/Hollvan.pr")}) {
        EXPECT_EQ(ownership(system, InstallPrefix + u'/' + file),
                  QStringLiteral("hollvan hollvan 660"))
            << qPrintable(file);
    }
}

// The password hash of an older installation lay open in a folder every user
// could enter; the new package closes the folder to everyone outside the
// group, and the operators of the group keep their access.
TEST(InstalledPackage, PasswordHashIsClosedToEveryoneOutsideTheGroup)
{
    ScratchSystem system;
    SKIP_WITHOUT(system);
    QString failure = installPackage(system);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);

    // This rebuilds the older layout: a data folder open to others (2775) and, under umask 002, a
    // hash file that everyone can read.
    const CommandResult old
        = system.shell(QStringLiteral("chmod 2775 /opt/hollvan/data && umask 002 && printf "
                                      "00145847 > /opt/hollvan/data/Hollvan.pw"
                                      " && chown hollvan:hollvan /opt/hollvan/data/Hollvan.pw"));
    ASSERT_TRUE(old.ok()) << qPrintable(old.describe({"the old layout"}));
    const QString read = QStringLiteral("cat /opt/hollvan/data/Hollvan.pw");
    // This confirms the old layout really is open to a stranger, so the later denial is proved to
    // come from the reinstallation.
    ASSERT_TRUE(runAs(system, QStringLiteral("nobody"), QStringLiteral("nogroup"), read).ok())
        << "the old layout lets anyone read the hash";

    // Installing again over the old layout: the package must tighten the existing folder, not only
    // newly created ones.
    failure = installPackage(system);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_EQ(ownership(system, QStringLiteral("/opt/hollvan/data")),
              QStringLiteral("hollvan hollvan 2770"));
    const CommandResult stranger
        = runAs(system, QStringLiteral("nobody"), QStringLiteral("nogroup"), read);
    EXPECT_FALSE(stranger.ok());
    EXPECT_TRUE(stranger.out.isEmpty());
    // The same user, nobody, with hollvan added as a supplementary group: access comes from the
    // group alone.
    const CommandResult operatorOfTheGroup
        = runAs(system, QStringLiteral("nobody"), QStringLiteral("nogroup,hollvan"), read);
    EXPECT_TRUE(operatorOfTheGroup.ok()) << qPrintable(operatorOfTheGroup.describe({"read"}));
    EXPECT_EQ(operatorOfTheGroup.out, QByteArray("00145847"));
}

bool isLink(const ScratchSystem &system, const QString &path)
{
    // isSymLink holds for a link whose target is missing, so a dangling link still counts as
    // present.
    return QFileInfo(system.path(path)).isSymLink();
}

// Links under /etc/systemd whose target is not there, resolved inside.
QString danglingLinks(const ScratchSystem &system)
{
    // -xtype l matches links that cannot be resolved, and running the search inside resolves them
    // against the copy's root, not this machine's.
    return QString::fromUtf8(system.run({"find", "/etc/systemd", "-xtype", "l"}).out).trimmed();
}

// Install, enable, reinstall, remove, install again, purge: the enablement
// survives a reinstallation, goes with the package, and a purge leaves
// nothing of the package's own but its system user.
TEST(InstalledPackage, RemoveLeavesNoDanglingLinkAndPurgeLeavesNothing)
{
    ScratchSystem system;
    SKIP_WITHOUT(system);
    const QString wants
        = QStringLiteral("/etc/systemd/system/multi-user.target.wants/hollvan.service");
    // Taken before the install, so dangling links that were already there do not fail the
    // comparisons below.
    const QString danglingBefore = danglingLinks(system);

    QString failure = installPackage(system);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    // A fresh install must leave the service disabled.
    EXPECT_FALSE(isLink(system, wants)) << "installed enabled";

    const QStringList enable {"systemctl", "enable", "hollvan.service"};
    const CommandResult enabled = system.run(enable);
    ASSERT_TRUE(enabled.ok()) << qPrintable(enabled.describe(enable));
    ASSERT_TRUE(isLink(system, wants));

    failure = installPackage(system);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_TRUE(isLink(system, wants)) << "a reinstallation disabled the service";

    // What the service and the administrator made meanwhile.
    const CommandResult used = system.shell(QStringLiteral(
        "install -d -o hollvan -g hollvan -m 0700 /var/cache/hollvan"
        " && install -o hollvan -g hollvan -m 0660 /dev/null /opt/hollvan/data/Hollvan.cf"
        " && install -o hollvan -g hollvan -m 0660 /dev/null /opt/hollvan/log/000101_000000.log"
        " && ln -s /dev/ttyS0 /opt/hollvan/dev/COM1"));
    ASSERT_TRUE(used.ok()) << qPrintable(used.describe({"use"}));

    // Remove, not purge: the package's files go but the administrator's data must stay.
    failure = dpkg(system, {"--remove", "hollvan"});
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_FALSE(isLink(system, wants));
    EXPECT_EQ(danglingLinks(system), danglingBefore);
    EXPECT_FALSE(QFileInfo::exists(system.path(QStringLiteral("/opt/hollvan/bin/hollvan"))));
    EXPECT_TRUE(QFileInfo::exists(system.path(QStringLiteral("/opt/hollvan/data/Hollvan.cf"))))
        << "removing the package took the data";

    failure = installPackage(system);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    // The enablement went with the removal and must not return with a new install. It is enabled
    // again so that the purge has links to clean up.
    EXPECT_FALSE(isLink(system, wants)) << "installed again, the service came back enabled";
    ASSERT_TRUE(system.run(enable).ok());

    failure = dpkg(system, {"--purge", "hollvan"});
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_EQ(danglingLinks(system), danglingBefore);
    QStringList left;
    // Every path the copy changed since it was made; any path whose name contains hollvan, in any
    // case, counts as a leftover.
    for (const QString &path : system.changedPaths()) {
        if (path.contains(QStringLiteral("hollvan"), Qt::CaseInsensitive))
            left.append(path);
    }
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(u'\n'));
    // The system user is expected to survive the purge.
    EXPECT_TRUE(system.run({"getent", "passwd", "hollvan"}).ok()) << "the system user stays";
}

} // namespace
