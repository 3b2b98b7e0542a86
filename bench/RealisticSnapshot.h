/*
 * Builds a large snapshot in memory for benchmarks, alternating user dictations with assistant
 * answers and then adding dictionary terms. Texts, times and metrics follow from the loop index,
 * so its size and shape stay the same from call to call.
 */
#pragma once

#include "model/assistant/AssistantSnapshot.h"

// 10,000 notes like those a long-used program keeps: dictations with their metric fields
// and assistant answers with screenshots, and 200 dictionary terms.
inline AssistantSnapshot realisticSnapshot()
{
    AssistantSnapshot snapshot;
    const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 10000; ++i) {
        AssistantNote note;
        // Notes are 37 seconds apart in ascending order, so the last one, at 9999 * 37 = 369963
        // seconds, falls a little over four days after the first.
        note.createdAt = start.addSecs(i * 37);
        if (i % 2 == 0) {
            note.text = QStringLiteral("帮我把下周的周会改到周三下午三点，并通知产品组的同事 %1").arg(i);
            note.role = NoteRole::user;
            note.activity = NoteActivity::transcription;
            note.originalTranscriptionText = note.text;
            note.transcriptionProvider = QStringLiteral("doubao-stream");
            // Only even indexes get here, so the values are even and run from 820 to 1118; note
            // 302 starts over at 822 after note 298's 1118.
            note.transcriptionTimeToTextMs = 820 + i % 300;
            note.transcriptionASRTimeToTextMs = 640;
            note.dictionaryReviewLogs = {QStringLiteral("初始状态：尚未触发词典学习，等待语音输入后的稳定纠错；尚未提取新词。")};
        } else {
            note.text = QStringLiteral("Sure. I moved the weekly meeting to Wednesday 15:00 and drafted a message for "
                                       "the product group; review it before sending. (%1)")
                            .arg(i);
            note.role = NoteRole::assistant;
            note.activity = NoteActivity::assistant;
            note.screenshotPaths = {QStringLiteral("/home/user/.local/share/Orvane/Screenshots/shot-%1.png").arg(i)};
            // This id is random, so two snapshots are never identical and shouldn't be compared
            // byte for byte.
            note.needFrameID = QUuid::createUuid();
        }
        snapshot.notes.append(note);
    }
    for (int i = 0; i < 200; ++i) {
        DictionaryEntry entry;
        entry.term = QStringLiteral("Term%1").arg(i);
        entry.spokenForms = {QStringLiteral("term %1").arg(i)};
        snapshot.userDictionary.append(entry);
    }
    return snapshot;
}
