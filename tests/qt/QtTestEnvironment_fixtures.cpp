/*
 * Prepares the process for widget tests and offers helpers for ports and widget pictures. Static
 * initialisation registers a gtest environment, whose SetUp runs before the first test and
 * TearDown after the last. SetUp goes in a fixed order: environment variables, QApplication,
 * message handler, working folder. TearDown puts the old handler back before the application goes,
 * then deletes the private folder.
 */
#include "QtTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

QtMessageHandler previous_handler = nullptr;

void failOnConnectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
	if(msg.contains("QMetaObject::connectSlotsByName: No matching signal") ||
	   msg.contains("QObject::connect: No such signal") || msg.contains("QObject::connect: No such slot"))
		ADD_FAILURE() << "Qt connection warning: " << msg.toStdString();
	// Keeps normal Qt output flowing. The handler is live before qInstallMessageHandler's result
	// is stored, so a message in between finds null here.
	if(previous_handler)
		previous_handler(type, context, msg);
}

// Sets the platform and private folders, then makes the one QApplication of the run. Runs only
// when tests run (not for a test listing), so listing leaves no folder behind.
class QtEnvironment final : public ::testing::Environment
{
public:
	void SetUp() override
	{
		// Qt reads the platform and scale settings while QApplication is constructed, so they must
		// be in place before that.
		if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
			qputenv("QT_QPA_PLATFORM", "offscreen");
		qputenv("QT_SCALE_FACTOR", "1");
		qputenv("LC_ALL", "C.UTF-8");
		char home_template[] = "/tmp/tavrin_qt_tests_XXXXXX";
		const char* home = mkdtemp(home_template);
		ASSERT_NE(nullptr, home);
		private_home = QString::fromUtf8(home);
		const QByteArray h = private_home.toUtf8();
		QDir().mkpath(private_home + "/config");
		QDir().mkpath(private_home + "/data");
		QDir().mkpath(private_home + "/runtime");
		// Qt expects the runtime folder to be accessible to its owner alone and warns otherwise.
		QFile::setPermissions(private_home + "/runtime",
		                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
		qputenv("HOME", h);
		qputenv("XDG_CONFIG_HOME", h + "/config");
		qputenv("XDG_DATA_HOME", h + "/data");
		qputenv("XDG_RUNTIME_DIR", h + "/runtime");

		// QApplication keeps references to argc and argv for its whole life, so they are static
		// and not locals.
		static int argc = 1;
		static char name[] = "qt_tests";
		static char* argv[] = {name, nullptr};
		app = new QApplication(argc, argv);
		QLocale::setDefault(QLocale::c());
		previous_handler = qInstallMessageHandler(failOnConnectWarnings);
		ASSERT_EQ(0, chdir(QtTestEnvironment::resourcesDir().c_str()));
	}
	void TearDown() override
	{
		qInstallMessageHandler(previous_handler);
		delete app;
		app = nullptr;
		if(!private_home.isEmpty())
			QDir(private_home).removeRecursively();
	}

private:
	QApplication* app = nullptr;
	QString private_home;
};

const bool environment_registered = []
{
	::testing::AddGlobalTestEnvironment(new QtEnvironment());
	return true;
}();

} // namespace

namespace QtTestEnvironment
{

std::string resourcesDir()
{
	return std::string(TAVRIN_SOURCE_DIR) + "/Resources";
}

int freeLoopbackPort()
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	int port = 0;
	// Port 0 from the zeroed address asks the system to choose; getsockname reads the choice back.
	// If either call fails the result is 0.
	if(bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
		port = ntohs(a.sin_port);
	close(fd);
	return port;
}

bool canConnectLoopback(int port)
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons((uint16_t)port);
	const bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
	close(fd);
	return ok;
}

QImage saveGrab(QWidget& widget, const QString& name)
{
	QDir().mkpath(TAVRIN_QT_GRAB_DIR);
	const QImage image = widget.grab().toImage();
	EXPECT_TRUE(image.save(QString(TAVRIN_QT_GRAB_DIR) + "/" + name + ".png")) << name.toStdString();
	return image;
}

} // namespace QtTestEnvironment
