#pragma once

#include "platform/PlatformServices.h"

#include <QMainWindow>

#include <memory>

// The application: picks the platform backend, wires the services and shows the main window.
class OrvaneApp {
public:
    explicit OrvaneApp(PlatformServices services);
    ~OrvaneApp();

    // Runs the event loop; returns the process exit code.
    int run();

    const PlatformServices& services() const { return m_services; }
    QMainWindow* mainWindow() const { return m_mainWindow.get(); }

private:
    PlatformServices m_services;
    std::unique_ptr<QMainWindow> m_mainWindow;
};
