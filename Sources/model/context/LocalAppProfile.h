#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QStringList>

// The kind of surface an application shows.
enum class LocalAppSurface {
    conversation,
    browser,
    aiConversation,
    document,
    spreadsheet,
    terminal,
    task,
    taskProject,
    calendar,
    meeting,
    mail,
    codeReviewIssue,
    crmSupportTicket,
    editor,
    file,
    unknown,
};

template <>
struct EnumTraits<LocalAppSurface> {
    static constexpr const char* typeName = "LocalAppSurface";
    static constexpr EnumName<LocalAppSurface> names[] = {
        {LocalAppSurface::conversation, "conversation"},
        {LocalAppSurface::browser, "browser"},
        {LocalAppSurface::aiConversation, "aiConversation"},
        {LocalAppSurface::document, "document"},
        {LocalAppSurface::spreadsheet, "spreadsheet"},
        {LocalAppSurface::terminal, "terminal"},
        {LocalAppSurface::task, "task"},
        {LocalAppSurface::taskProject, "taskProject"},
        {LocalAppSurface::calendar, "calendar"},
        {LocalAppSurface::meeting, "meeting"},
        {LocalAppSurface::mail, "mail"},
        {LocalAppSurface::codeReviewIssue, "codeReviewIssue"},
        {LocalAppSurface::crmSupportTicket, "crmSupportTicket"},
        {LocalAppSurface::editor, "editor"},
        {LocalAppSurface::file, "file"},
        {LocalAppSurface::unknown, "unknown"},
    };
};

// How well an application is known; `detected` sorts before `profiled`.
enum class LocalAppSupportLevel { detected, profiled };

template <>
struct EnumTraits<LocalAppSupportLevel> {
    static constexpr const char* typeName = "LocalAppSupportLevel";
    static constexpr EnumName<LocalAppSupportLevel> names[] = {
        {LocalAppSupportLevel::detected, "detected"},
        {LocalAppSupportLevel::profiled, "profiled"},
    };
};

// The short profile of a known application. Pane edges are fractions of the window,
// measured from its left and top edges.
struct LocalAppProfile {
    QString id;
    QString displayName;
    LocalAppSurface surface = LocalAppSurface::unknown;
    // Lower case.
    QStringList bundleFragments;
    QStringList appNameFragments;
    double contentPaneMinX = 0;
    double contentPaneMaxX = 1;
    double contentPaneTopY = 0;
    double composerMinY = 1;
    bool requiresStructuredLayout = false;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static LocalAppProfile fromJson(const QJsonObject& object, const Clock& clock);
    static LocalAppProfile readJson(const JsonReader& json);
    friend bool operator==(const LocalAppProfile&, const LocalAppProfile&) = default;
};
