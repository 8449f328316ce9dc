// The command line and the environment: what they change in the run's
// settings, and the answers the program gives without opening anything.
#include "app/CommandLine.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/db/support/TestDatabase.h"
#include "window/Program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#ifndef ORDERDATES_PROGRAM
#error "ORDERDATES_PROGRAM must name the program"
#endif
#ifndef ORDERDATES_UNDER_TEST
#error "ORDERDATES_UNDER_TEST must name the program built for the tests"
#endif
#ifndef ORDERDATES_VERSION
#error "ORDERDATES_VERSION must be the project's version"
#endif

using namespace od;
using namespace od::apptest;

namespace {

const char kUnset[] = "<unset>";

TForm2Description BuiltIn() {
  TForm2Description description = Form2Description;
  description.DBName = "/built/in.fdb";
  description.ServiceHost = "built.in:8088";
  description.DBParams = {"user_name=SYSDBA", "password=built-in", "lc_ctype=WIN1251"};
  return description;
}

QString Joined(const std::vector<std::string>& lines) {
  QStringList items;
  for (const std::string& line : lines) items << QString::fromStdString(line);
  return items.join('|');
}

std::vector<std::string> Args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& arg : list) args.push_back(arg.toStdString());
  return args;
}

struct TFinished {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

TFinished RunProcess(const QString& program, const QStringList& args, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, args);
  if (!process.waitForStarted(30000)) return {};
  if (!process.waitForFinished(240000)) {
    process.kill();
    process.waitForFinished(30000);
    return {};
  }
  TFinished finished;
  finished.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  finished.Out = QString::fromUtf8(process.readAllStandardOutput());
  finished.Err = QString::fromUtf8(process.readAllStandardError());
  return finished;
}

// The report's lines among what the toolkit may write to standard error.
QStringList ReportLines(const QString& err) {
  QStringList lines;
  for (const QString& line : err.split('\n'))
    if (line.startsWith("orderdates: ")) lines << line;
  return lines;
}

// No display and a platform that does not exist: a program that tried to
// create its window would abort instead of answering.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "no-such-platform");
  environment.insert("LANG", "en_US.UTF-8");
  environment.insert("LC_ALL", "en_US.UTF-8");
  // Never the settings of the user running the tests.
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(test::TestRunDirectory()) + "/no-settings");
  return environment;
}

// A new folder for one test's settings files.
QString NewFolder(const char* name) {
  static int counter = 0;
  const QString folder =
      QString::fromStdString(test::TestRunDirectory()) + "/settings-" + name + "-" + QString::number(++counter);
  QDir().mkpath(folder);
  return folder;
}

// Writes `text` to `path` with `mode`; nothing when `text` is null.
void WriteSettings(const QString& path, const QString& text,
                   QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
  if (text.isNull()) return;
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
  file.close();
  QVERIFY(file.setPermissions(mode));
}

} // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { test::TestRunDirectory(); }

  void settings_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("iscUser");
    QTest::addColumn<QString>("iscPassword");
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("params");
    QTest::addColumn<bool>("dryRun");

    const QString builtIn = "user_name=SYSDBA|password=built-in|lc_ctype=WIN1251";
    const QString unset = kUnset;
    auto row = [](const char* name, const QStringList& args, const QString& iscUser, const QString& iscPassword,
                  const QString& dbName, const QString& host, const QString& params, bool dryRun) {
      QTest::newRow(name) << args << iscUser << iscPassword << dbName << host << params << dryRun;
    };
    row("nothing given: the built-in values", {}, unset, unset, "/built/in.fdb", "built.in:8088", builtIn, false);
    row("empty variables count as unset", {}, "", "", "/built/in.fdb", "built.in:8088", builtIn, false);
    row("every option, separate values",
        {"--database", "db.example:/srv/shop.fdb", "--service", "orders.example:9000", "--user", "CLERK", "--dry-run"},
        unset, "pw", "db.example:/srv/shop.fdb", "orders.example:9000", "user_name=CLERK|password=pw|lc_ctype=WIN1251",
        true);
    row("joined values, server with a port, bracketed address",
        {"--database=127.0.0.1/3051:/srv/a=b.fdb", "--service=[::1]:8080"}, unset, unset, "127.0.0.1/3051:/srv/a=b.fdb",
        "[::1]:8080", builtIn, false);
    row("environment credentials", {}, "REPORTER", "s3cret=x", "/built/in.fdb", "built.in:8088",
        "user_name=REPORTER|password=s3cret=x|lc_ctype=WIN1251", false);
    row("--user wins over ISC_USER", {"--user", "CLERK"}, "REPORTER", "pw", "/built/in.fdb", "built.in:8088",
        "user_name=CLERK|password=pw|lc_ctype=WIN1251", false);
    row("the built-in password stays with the built-in user", {"--user", "CLERK"}, unset, unset, "/built/in.fdb",
        "built.in:8088", "user_name=CLERK|lc_ctype=WIN1251", false);
    row("https URL with a port and a prefix", {"--service", "https://orders.shop.lan:8443/shop/"}, unset, unset,
        "/built/in.fdb", "https://orders.shop.lan:8443/shop", builtIn, false);
    row("http URL of an address", {"--service=HTTP://[::1]"}, unset, unset, "/built/in.fdb", "http://[::1]", builtIn,
        false);
    row("the URL's user and password stay out of it", {"--service", "https://clerk:p%40ss@shop.example"}, unset, unset,
        "/built/in.fdb", "https://shop.example", builtIn, false);
    row("a path in the locale's bytes stays as given", {"--database", U("/данные/магазин.fdb")}, unset, unset,
        U("/данные/магазин.fdb"), "built.in:8088", builtIn, false);
  }
  void settings() {
    QFETCH(QStringList, args);
    QFETCH(QString, iscUser);
    QFETCH(QString, iscPassword);
    QFETCH(QString, dbName);
    QFETCH(QString, host);
    QFETCH(QString, params);
    QFETCH(bool, dryRun);
    const QByteArray user = iscUser.toUtf8();
    const QByteArray password = iscPassword.toUtf8();
    const TStartup startup = ReadCommandLine(Args(args), BuiltIn(), [&](const char* name) -> const char* {
      if (std::string_view(name) != "ISC_USER" && std::string_view(name) != "ISC_PASSWORD") return nullptr;
      const QByteArray& value = std::string_view(name) == "ISC_USER" ? user : password;
      return value == kUnset ? nullptr : value.constData();
    });
    QCOMPARE(startup.Action, TStartup::TAction::Run);
    QCOMPARE(QString::fromStdString(startup.Settings.DBName), dbName);
    QCOMPARE(QString::fromStdString(startup.Settings.ServiceHost), host);
    QCOMPARE(Joined(startup.Settings.DBParams), params);
    QCOMPARE(startup.Settings.DryRun, dryRun);
  }

  // The settings files under the command line: which value wins.
  void settingsFiles_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("args"); // %c: a third file, "database = /other.fdb"
    QTest::addColumn<QString>("iscPassword");
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("params");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("filesRead");

    const QString builtIn = "user_name=SYSDBA|password=built-in|lc_ctype=WIN1251";
    const QString system = "# the shop\ndatabase = dbhost:/srv/shop.fdb\nservice = orders.shop:8088\ntimeout = 30\n";
    QTest::newRow("no file: the built-in values")
        << QString() << QString() << QStringList{} << kUnset << "/built/in.fdb"
        << "built.in:8088" << 0 << builtIn << false << 0;
    QTest::newRow("the system's file over the built-in values")
        << system << QString() << QStringList{} << kUnset << "dbhost:/srv/shop.fdb"
        << "orders.shop:8088" << 30000 << builtIn << false << 1;
    QTest::newRow("the user's file over the system's") << system << "\n  service =  127.0.0.1:9000  \n"
                                                       << QStringList{} << kUnset << "dbhost:/srv/shop.fdb"
                                                       << "127.0.0.1:9000" << 30000 << builtIn << false << 2;
    QTest::newRow("the command line over both")
        << system << "service = 127.0.0.1:9000\n"
        << QStringList{"--service", "cmd.line:1", "--timeout", "5"} << kUnset << "dbhost:/srv/shop.fdb"
        << "cmd.line:1" << 5000 << builtIn << false << 2;
    QTest::newRow("user and password from the user's own private file")
        << system << "user = CLERK\npassword = s3cret = x\n"
        << QStringList{} << kUnset << "dbhost:/srv/shop.fdb"
        << "orders.shop:8088" << 30000 << "user_name=CLERK|password=s3cret = x|lc_ctype=WIN1251" << false << 2;
    QTest::newRow("ISC_PASSWORD over the file's password")
        << QString() << "user = CLERK\npassword = s3cret\n"
        << QStringList{} << "env"
        << "/built/in.fdb"
        << "built.in:8088" << 0 << "user_name=CLERK|password=env|lc_ctype=WIN1251" << false << 1;
    QTest::newRow("a switch: the user's no over the system's yes") << "dry-run = yes\n"
                                                                   << "dry-run = no\n"
                                                                   << QStringList{} << kUnset << "/built/in.fdb"
                                                                   << "built.in:8088" << 0 << builtIn << false << 2;
    QTest::newRow("a switch set to yes") << "dry-run = yes\n"
                                         << QString() << QStringList{} << kUnset << "/built/in.fdb"
                                         << "built.in:8088" << 0 << builtIn << true << 1;
    QTest::newRow("--config: that file alone") << system << "service = 127.0.0.1:9000\n"
                                               << QStringList{"--config", "%c"} << kUnset << "/other.fdb"
                                               << "built.in:8088" << 0 << builtIn << false << 1;
  }
  void settingsFiles() {
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(QStringList, args);
    QFETCH(QString, iscPassword);
    QFETCH(QString, dbName);
    QFETCH(QString, host);
    QFETCH(int, timeout);
    QFETCH(QString, params);
    QFETCH(bool, dryRun);
    QFETCH(int, filesRead);
    const QString folder = NewFolder("precedence");
    const TSettingsPlaces places{(folder + "/config/orderdates/orderdates.conf").toStdString(),
                                 (folder + "/etc/orderdates.conf").toStdString()};
    WriteSettings(QString::fromStdString(places.System), system);
    WriteSettings(QString::fromStdString(places.User), user);
    WriteSettings(folder + "/other.conf", "database = /other.fdb\n");
    const QByteArray password = iscPassword.toUtf8();
    const TStartup startup = ReadCommandLine(
        Args(args.replaceInStrings("%c", folder + "/other.conf")), BuiltIn(),
        [&](const char* name) -> const char* {
          return std::string_view(name) == "ISC_PASSWORD" && password != kUnset ? password.constData() : nullptr;
        },
        places);
    QVERIFY2(startup.Action == TStartup::TAction::Run, startup.Text.c_str());
    QCOMPARE(QString::fromStdString(startup.Settings.DBName), dbName);
    QCOMPARE(QString::fromStdString(startup.Settings.ServiceHost), host);
    QCOMPARE(startup.Settings.AnswerTimeout, timeout);
    QCOMPARE(Joined(startup.Settings.DBParams), params);
    QCOMPARE(startup.Settings.DryRun, dryRun);
    QCOMPARE(static_cast<int>(startup.Settings.SettingsFiles.size()), filesRead);
  }

  // The real program refuses a settings file as it refuses a bad option:
  // exit 2, the file and the line named, nothing opened.
  void settingsRefusals_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("othersRead");
    QTest::addColumn<QString>("err"); // %s, %u: the system's and the user's file

    const QString see = " (see 'orderdates --help')\n";
    QTest::newRow("unknown name") << QString() << "# mine\ncolour = blue\n"
                                  << false << "orderdates: %u:2: unknown setting 'colour'" + see;
    QTest::newRow("bad value") << QString() << "database = /x.fdb\n\ntimeout = soon\n"
                               << false << "orderdates: %u:3: 'timeout' wants seconds from 1 to 3600, not 'soon'" + see;
    QTest::newRow("bad value where the user's file overrides it")
        << "parallel = 0\n"
        << "parallel = 4\n"
        << false << "orderdates: %s:1: 'parallel' wants a number from 1 to 64, not '0'" + see;
    QTest::newRow("not name = value") << QString() << "database /x.fdb\n"
                                      << false << "orderdates: %u:1: wants 'name = value', not 'database /x.fdb'" + see;
    QTest::newRow("help is no setting") << QString() << "help = yes\n"
                                        << false << "orderdates: %u:1: unknown setting 'help'" + see;
    QTest::newRow("a password in a file others can read")
        << QString() << "user = CLERK\npassword = s3cret\n"
        << true
        << "orderdates: %u:2: a password is taken only from a file of your own that others cannot read (chmod 600 "
           "the file)" +
               see;
  }
  void settingsRefusals() {
    QFETCH(QString, system);
    QFETCH(QString, user);
    QFETCH(bool, othersRead);
    QFETCH(QString, err);
    const QString folder = NewFolder("refusal");
    const QString systemFile = folder + "/etc/orderdates.conf";
    const QString userFile = folder + "/config/orderdates/orderdates.conf";
    WriteSettings(systemFile, system);
    WriteSettings(userFile, user,
                  QFile::ReadOwner | QFile::WriteOwner | (othersRead ? QFile::ReadOther : QFile::Permissions()));
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("ORDERDATES_TEST_SYSTEM_SETTINGS", systemFile);
    environment.insert("ORDERDATES_TEST_DB_NAME", folder + "/never-opened.fdb");
    const TFinished finished = RunProcess(QStringLiteral(ORDERDATES_UNDER_TEST), {"--no-window"}, environment);
    QCOMPARE(finished.ExitCode, kExitBadOption);
    QCOMPARE(finished.Err, QString(err).replace("%s", systemFile).replace("%u", userFile));
    QVERIFY(finished.Out.isEmpty());
    QVERIFY(!QFile::exists(folder + "/never-opened.fdb"));
  }

  // Started from the menu: no option at all, the shop's database and
  // service from the user's settings file alone.
  void menuStartWithTheUsersFile() {
    test::TestDatabase db("menu");
    CreateOrderSchema(db);
    InsertGoods(db, {{1, 7}, {2, 9}});
    demo::TOrderService service(ScriptedHandler({{"7", "05.03.2024 14:07:09\r\n"}, {"9", "06.03.2024 10:00:00\r\n"}}));
    const QString folder = NewFolder("menu");
    const QString userFile = folder + "/config/orderdates/orderdates.conf";
    WriteSettings(userFile, "database = " + QString::fromStdString(db.Path()) +
                                "\nservice = " + QString::fromStdString(service.Host()) + "\n");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LANG", "ru_RU.UTF-8");
    environment.insert("LC_ALL", "ru_RU.UTF-8");
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("XDG_STATE_HOME", folder + "/state");
    environment.remove("ORDERDATES_TEST_DB_NAME");
    environment.remove("ORDERDATES_TEST_SERVICE_HOST");
    environment.remove("ORDERDATES_TEST_SYSTEM_SETTINGS");
    environment.insert("ORDERDATES_TEST_ANSWER_BOXES", "1");
    const TFinished finished = RunProcess(QStringLiteral(ORDERDATES_UNDER_TEST), {}, environment);
    QCOMPARE(finished.ExitCode, kExitCommitted);
    QCOMPARE(finished.Out, U("box: Даты восстановлены\n"));
    QCOMPARE(ReportLines(finished.Err),
             (QStringList{"orderdates: settings read from " + userFile,
                          "orderdates: updated 2 of 2 goods lines; kept: request failed 0, answer without a date 0, "
                          "update refused 0"}));
    QCOMPARE(service.RequestCount(), std::size_t{2});
    QCOMPARE(SendDates(db),
             (std::map<int, std::string>{{1, "2024-03-05 14:07:09.000"}, {2, "2024-03-06 10:00:00.000"}}));
  }

  // The real program: each of these answers at once, opens nothing and
  // shows no window.
  void answersWithoutWindow_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("iscPassword");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString see = " (see 'orderdates --help')\n";
    QTest::newRow("version") << QStringList{"--version"} << kUnset << 0
                             << QString("orderdates " ORDERDATES_VERSION "\n") << QString();
    QTest::newRow("help wins over other options")
        << QStringList{"--database", "x.fdb", "--help"} << kUnset << 0 << QString("Usage: orderdates") << QString();
    QTest::newRow("unknown option") << QStringList{"--databse", "x.fdb"} << kUnset << kExitBadOption << QString()
                                    << "orderdates: unknown option '--databse'" + see;
    QTest::newRow("missing value") << QStringList{"--service"} << kUnset << kExitBadOption << QString()
                                   << "orderdates: option '--service' needs a value" + see;
    QTest::newRow("empty value") << QStringList{"--database="} << kUnset << kExitBadOption << QString()
                                 << "orderdates: option '--database' needs a value" + see;
    QTest::newRow("bad service") << QStringList{"--service", "host/path:80"} << kUnset << kExitBadOption << QString()
                                 << "orderdates: option '--service' wants HOST[:PORT], not 'host/path:80'" + see;
    QTest::newRow("port out of range") << QStringList{"--service=localhost:65536"} << kUnset << kExitBadOption
                                       << QString()
                                       << "orderdates: option '--service' wants HOST[:PORT], not 'localhost:65536'" +
                                              see;
    QTest::newRow("credentials over plain http, never echoed")
        << QStringList{"--service", "http://clerk:secret@shop.example/x"} << kUnset << kExitBadOption << QString()
        << "orderdates: option '--service' sends a user and password only over https or to this machine: give "
           "https://***@shop.example/x" +
               see;
    QTest::newRow("another scheme, never echoing a password")
        << QStringList{"--service", "ftp://clerk:secret@shop.example"} << kUnset << kExitBadOption << QString()
        << "orderdates: option '--service' wants https://HOST[:PORT][/PREFIX], http://HOST[:PORT][/PREFIX] or "
           "HOST[:PORT], not 'ftp://***@shop.example'" +
               see;
    QTest::newRow("a URL with a query") << QStringList{"--service", "https://shop.example/x?y=1"} << kUnset
                                        << kExitBadOption << QString()
                                        << "orderdates: option '--service' wants https://HOST[:PORT][/PREFIX], "
                                           "http://HOST[:PORT][/PREFIX] or HOST[:PORT], not "
                                           "'https://shop.example/x?y=1'" +
                                               see;
    QTest::newRow("no CA file") << QStringList{"--ca-file", "/nonexistent/ca.pem"} << kUnset << kExitBadOption
                                << QString()
                                << "orderdates: option '--ca-file' wants a PEM file of certificates: no file "
                                   "'/nonexistent/ca.pem' can be read" +
                                       see;
    QTest::newRow("a CA file without a certificate")
        << QStringList{"--ca-file", "/etc/hostname"} << kUnset << kExitBadOption << QString()
        << "orderdates: option '--ca-file' wants a PEM file of certificates: '/etc/hostname' holds no PEM "
           "certificate" +
               see;
    QTest::newRow("a proxy of another kind")
        << QStringList{"--proxy", "socks5://u:pw@p.lan:1080"} << kUnset << kExitBadOption << QString()
        << "orderdates: option '--proxy' wants [http://][USER:PASSWORD@]HOST[:PORT], not "
           "'socks5://***@p.lan:1080'" +
               see;

    QTest::newRow("batch out of range") << QStringList{"--batch", "1001"} << kUnset << kExitBadOption << QString()
                                        << "orderdates: option '--batch' wants a number from 1 to 1000, not '1001'" +
                                               see;
    QTest::newRow("option given twice") << QStringList{"--user", "A", "--user", "B"} << kUnset << kExitBadOption
                                        << QString() << "orderdates: option '--user' given twice" + see;
    QTest::newRow("value for a switch") << QStringList{"--dry-run=yes"} << kUnset << kExitBadOption << QString()
                                        << "orderdates: option '--dry-run' takes no value" + see;
    QTest::newRow("argument, control bytes shown")
        << QStringList{"shop\x1b[2J.fdb"} << kUnset << kExitBadOption << QString()
        << "orderdates: unexpected argument 'shop\\x1B[2J.fdb'" + see;
    QTest::newRow("toolkit options are not taken either")
        << QStringList{"-platform", "offscreen"} << kUnset << kExitBadOption << QString()
        << "orderdates: unknown option '-platform'" + see;
    QTest::newRow("a password that would be cut, never echoed")
        << QStringList{} << "secret\nline" << kExitBadOption << QString()
        << "orderdates: ISC_PASSWORD cannot be used: it has blanks at its ends or control characters" + see;
  }
  void answersWithoutWindow() {
    QFETCH(QStringList, args);
    QFETCH(QString, iscPassword);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment environment = WithoutDisplay();
    environment.remove("ISC_USER");
    environment.remove("ISC_PASSWORD");
    if (iscPassword != kUnset) environment.insert("ISC_PASSWORD", iscPassword);
    const TFinished finished = RunProcess(QStringLiteral(ORDERDATES_PROGRAM), args, environment);
    QCOMPARE(finished.ExitCode, exitCode);
    QVERIFY2(out.isEmpty() ? finished.Out.isEmpty() : finished.Out.startsWith(out), qPrintable(finished.Out));
    QCOMPARE(finished.Err, err);
  }

  // The whole run against a real database and service, named on the command
  // line, then rolled back.
  void dryRun() {
    test::TestDatabase db("dryrun");
    CreateOrderSchema(db);
    InsertGoods(db, {{1, 7}, {2, 7}, {3, 9}});
    const std::map<int, std::string> before = SendDates(db);
    demo::TOrderService service(ScriptedHandler({{"7", "05.03.2024 14:07:09\r\n"}, {"9", "06.03.2024 10:00:00\r\n"}}));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LANG", "ru_RU.UTF-8");
    environment.insert("LC_ALL", "ru_RU.UTF-8");
    environment.remove("ORDERDATES_TEST_DB_NAME");
    environment.remove("ORDERDATES_TEST_SERVICE_HOST");
    environment.insert("ORDERDATES_TEST_ANSWER_BOXES", "1");
    const TFinished finished = RunProcess(QStringLiteral(ORDERDATES_UNDER_TEST),
                                          {"--database", QString::fromStdString(db.Path()), "--service",
                                           QString::fromStdString(service.Host()), "--dry-run"},
                                          environment);
    QCOMPARE(finished.ExitCode, kExitCommitted);
    QCOMPARE(finished.Out, U("box: Проверка завершена, изменения не сохранены\n"));
    QCOMPARE(ReportLines(finished.Err), QStringList{"orderdates: would update 3 of 3 goods lines; kept: request "
                                                    "failed 0, answer without a date 0, update refused 0"});
    QCOMPARE(service.RequestCount(), std::size_t{2});
    QCOMPARE(SendDates(db), before);
    QCOMPARE(UpdateLog(db).size(), std::size_t{0});
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CommandLineTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CommandLineTest.moc"
