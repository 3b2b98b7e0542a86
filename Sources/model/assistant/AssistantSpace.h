#pragma once

#include "model/json/EnumStrings.h"

// The area a note, task, dictionary entry or need frame belongs to. An unknown stored
// string fails the record that holds it.
enum class AssistantSpace { global, work, personal };

template <>
struct EnumTraits<AssistantSpace> {
    static constexpr const char* typeName = "AssistantSpace";
    static constexpr EnumName<AssistantSpace> names[] = {
        {AssistantSpace::global, "global"},
        {AssistantSpace::work, "work"},
        {AssistantSpace::personal, "personal"},
    };
};

// Chinese display title, translated by the view.
QString title(AssistantSpace space);
