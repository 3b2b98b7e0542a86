/*
 * Gathers the state of both tap layers, the last Fn event and the surrounding processes in one
 * comparable value; the optionals are empty by default.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The hot-key layer's health at one moment, for the diagnostics page and reports.
struct HotKeyDiagnosticsSnapshot {
    bool accessibilityGranted = false;
    bool functionTapCreated = false;
    bool functionTapEnabled = false;
    bool isSuspended = false;
    std::optional<QDateTime> lastFunctionEventAt;
    std::optional<QString> lastFunctionEventDetail;
    QString inputMethodProcesses;
    QString competingApps;
    bool hardwareTapEnabled = false;
    bool sessionTapEnabled = false;
    // Starts true because the pair counts as degraded unless both layers are enabled, and both
    // layer flags start false.
    bool functionTapDegraded = true;
    std::optional<QString> lastFunctionEventSource;
    std::optional<bool> lastFunctionEventIntercepted;
    bool hardwareTapCreated = false;
    bool sessionTapCreated = false;
    std::optional<QString> lastFunctionMatchedAction;

    bool operator==(const HotKeyDiagnosticsSnapshot&) const = default;
};
