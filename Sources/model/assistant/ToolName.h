#pragma once

#include "model/json/EnumStrings.h"

// The assistant's tools; also the order of the tool registry. A stored name that names no
// tool (a retired or foreign one) reads as `answerInChat`.
enum class ToolName {
    insertText,
    draftReply,
    showOverlay,
    analyzeScreen,
    captureScreen,
    webSearch,
    webFetch,
    answerInChat,
    bash,
    sendMessage,
    submitForm,
    uploadFile,
    deleteData,
};

template <>
struct EnumTraits<ToolName> {
    static constexpr const char* typeName = "ToolName";
    static constexpr EnumName<ToolName> names[] = {
        {ToolName::insertText, "insertText"},
        {ToolName::draftReply, "draftReply"},
        {ToolName::showOverlay, "showOverlay"},
        {ToolName::analyzeScreen, "analyzeScreen"},
        {ToolName::captureScreen, "captureScreen"},
        {ToolName::webSearch, "webSearch"},
        {ToolName::webFetch, "webFetch"},
        {ToolName::answerInChat, "answerInChat"},
        {ToolName::bash, "bash"},
        {ToolName::sendMessage, "sendMessage"},
        {ToolName::submitForm, "submitForm"},
        {ToolName::uploadFile, "uploadFile"},
        {ToolName::deleteData, "deleteData"},
    };
    static constexpr ToolName unknown = ToolName::answerInChat;
};
