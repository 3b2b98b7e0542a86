#include "app/OrvaneApp.h"

#include "diagnostics/AppLogger.h"

#include <QApplication>

OrvaneApp::OrvaneApp(PlatformServices services)
    : m_services(std::move(services))
    , m_mainWindow(std::make_unique<QMainWindow>())
{
    m_mainWindow->setWindowTitle(QStringLiteral("Orvane"));
    m_mainWindow->resize(960, 640);
}

OrvaneApp::~OrvaneApp() = default;

int OrvaneApp::run()
{
    ORVANE_LOG(QStringLiteral("app launch bundle=") + m_services.bundle->identifier());
    m_mainWindow->show();
    return QApplication::exec();
}
