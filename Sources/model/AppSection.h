#pragma once

#include "model/json/EnumStrings.h"

// The main window's sections, in sidebar order. The string is also the stored form
// (the selected section survives an update through it).
enum class AppSection { capture, assistant, settings, dictionary, account };

template <>
struct EnumTraits<AppSection> {
    static constexpr const char* typeName = "AppSection";
    static constexpr EnumName<AppSection> names[] = {
        {AppSection::capture, "capture"},
        {AppSection::assistant, "assistant"},
        {AppSection::settings, "settings"},
        {AppSection::dictionary, "dictionary"},
        {AppSection::account, "account"},
    };
};

// Sidebar title, translated by the sidebar ("Assistant" stays English).
QString title(AppSection section);
// Name of the symbol shown beside the title.
QString systemImage(AppSection section);
// Capture and assistant belong to the diagnostic mode.
bool isDiagnostic(AppSection section);

// The kind of voice input in progress.
enum class InputMode { idle, voice, translation, assistantVoice, assistantConversationVoice, screenshotVoice };

template <>
struct EnumTraits<InputMode> {
    static constexpr const char* typeName = "InputMode";
    static constexpr EnumName<InputMode> names[] = {
        {InputMode::idle, "idle"},
        {InputMode::voice, "voice"},
        {InputMode::translation, "translation"},
        {InputMode::assistantVoice, "assistantVoice"},
        {InputMode::assistantConversationVoice, "assistantConversationVoice"},
        {InputMode::screenshotVoice, "screenshotVoice"},
    };
};
