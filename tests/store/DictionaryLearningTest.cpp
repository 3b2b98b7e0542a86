/*
 * Checks how a dictionary of terms and their spoken forms grows out of corrected text. The first
 * tests run the text rules alone, as tables of before and after pairs. The later ones hand
 * observations, manual terms or note edits to an AssistantStore and read back its return strings,
 * its snapshot, its debug trace and the file on disk. The fixture's helpers read through the store
 * member, so a test has to make a store before it uses them. Many steps build on the entries left
 * by the step before, so their order matters.
 */
#include "StoreFixture.h"

#include "store/DictionaryTextRules.h"

using namespace DictionaryTextRules;

namespace {

// The trace's messages without their time stamps.
QStringList traceMessages(const AssistantStore& store)
{
    QStringList messages;
    // The cut is made at the first "] " in the line, so a later one inside the message stays part
    // of it.
    for (const QString& line : store.debugTrace())
        messages.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return messages;
}

// The defaults are what the pair gbt and GPT gets from makeCorrectionObservation in the table
// below, so an observation built by hand here acts like an extracted one.
DictionaryCorrectionObservation observation(const QString& original, const QString& corrected,
                                            double confidence = 0.88, bool autoconfirm = true)
{
    return {original, corrected, confidence, autoconfirm};
}

// Confidence, counts and confirmation status stay at the type's own defaults; a test that depends
// on one of them sets it afterwards.
DictionaryEntry entry(const QString& term, QStringList spokenForms, AssistantSpace space,
                      DictionaryEntrySource source = DictionaryEntrySource::correction)
{
    DictionaryEntry made;
    made.term = term;
    made.spokenForms = std::move(spokenForms);
    made.space = space;
    made.source = source;
    // A fixed time apart from the test clock, so that two entries differ in age only where a test
    // shifts one of them.
    made.createdAt = QDateTime(QDate(2024, 12, 1), QTime(9, 0), Qt::UTC);
    return made;
}

} // namespace

TEST(CorrectionAlignment, ObservationsFromTwoFragments)
{
    // An empty confidence means that no observation is expected at all; the autoconfirm column is
    // then never read.
    struct Case {
        QString original;
        QString corrected;
        std::optional<double> confidence;
        bool autoconfirm;
    };
    // The rows pin down the borders. A change of case alone gives nothing, a lone letter gives
    // nothing, and five words joined into one give nothing. Confidence and autoconfirm are
    // separate results: the correction of 30 letters still gets 0.88 but is not autoconfirmed,
    // while one of 33 letters is refused outright.
    const Case cases[] = {
        {QStringLiteral("gbt"), QStringLiteral("GPT"), 0.88, true},
        {QStringLiteral("open ai"), QStringLiteral("OpenAI"), 0.72, false},
        {QStringLiteral("a"), QStringLiteral("ab"), std::nullopt, false},
        {QStringLiteral("GPT"), QStringLiteral("gpt"), std::nullopt, false},
        {QStringLiteral("12"), QStringLiteral("34"), 0.72, false},
        {QStringLiteral("  jon \n"), QStringLiteral("John"), 0.88, true},
        {QStringLiteral("!!"), QStringLiteral("ok"), std::nullopt, false},
        {QStringLiteral("a b c d e"), QStringLiteral("abcde"), std::nullopt, false},
        {QStringLiteral("gbt"), QString(33, QLatin1Char('x')), std::nullopt, false},
        {QStringLiteral("gbt"), QStringLiteral("ChatGPTAssistantForYourDesktop"), 0.88, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.original + QStringLiteral(" -> ") + c.corrected).toStdString());
        const auto made = makeCorrectionObservation(c.original, c.corrected);
        // This has to be an ASSERT: past it, both optionals are filled or both are empty, so the
        // single test of made below also covers the dereference of c.confidence.
        ASSERT_EQ(made.has_value(), c.confidence.has_value());
        if (!made)
            continue;
        EXPECT_DOUBLE_EQ(made->confidence, *c.confidence);
        EXPECT_EQ(made->shouldAutoconfirm, c.autoconfirm);
        // The observation carries the normalised fragment and not the raw input, so "  jon \n"
        // comes back as "jon".
        EXPECT_EQ(made->original, normalizedDictionaryTerm(c.original));
    }
}

TEST(CorrectionAlignment, AlignedTextsGiveOnlyReplacedFragments)
{
    struct Case {
        const char* before;
        const char* after;
        QList<QPair<QString, QString>> expected;
    };
    // In the first row 'tomorrow' matches again after the change, which closes the fragment at one
    // word. Dropping a word teaches as little as adding one: 'ask gbt about' merely lacks 'it'.
    // The last row shows that the two sides of a fragment may differ in word count, here three
    // words against two.
    const Case cases[] = {
        {"send it to jon tomorrow", "send it to John tomorrow", {{QStringLiteral("jon"), QStringLiteral("John")}}},
        // The anchor is the pair 'file'/'file' one row and one column further on.
        {"open the figma file", "open the Sigma file", {{QStringLiteral("figma"), QStringLiteral("Sigma")}}},
        // Case only, and an inserted word: nothing.
        {"open the figma file", "open the Figma design file", {}},
        {"我用 gpt 写代码", "我用 GPT 写代码", {}},
        {"ask gbt about it", "ask GPT about it", {{QStringLiteral("gbt"), QStringLiteral("GPT")}}},
        {"ask gbt about it", "ask gbt about", {}},
        {"", "something", {}},
        // A changed ending with no anchor left: the tail from the first difference.
        {"call the open ai team", "call the OpenAI crew", {{QStringLiteral("open ai team"), QStringLiteral("OpenAI crew")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        // Reduced to pairs so that the comparison covers the fragments and their order; the
        // confidence is checked once after the loop.
        QList<QPair<QString, QString>> found;
        for (const auto& observed : correctionObservations(QString::fromUtf8(c.before), QString::fromUtf8(c.after)))
            found.append({observed.original, observed.corrected});
        EXPECT_EQ(found, c.expected);
    }
    const auto figma = correctionObservations(QStringLiteral("open the figma file"), QStringLiteral("open the Sigma file"));
    ASSERT_EQ(figma.size(), 1);
    EXPECT_DOUBLE_EQ(figma.first().confidence, 0.88);
}

TEST(CorrectionAlignment, Tokens)
{
    // Digits and hyphens inside a word do not split it, and the full stop stays attached to "ok.".
    EXPECT_EQ(correctionTokens(QStringLiteral("beta2 GPT-4o ok.")),
              (QStringList{QStringLiteral("beta2"), QStringLiteral("GPT-4o"), QStringLiteral("ok.")}));
    // Han text has no spaces to split at, so a run is cut after eight characters: these eleven
    // become eight and three.
    EXPECT_EQ(correctionTokens(QStringLiteral("一二三四五六七八九十百")),
              (QStringList{QStringLiteral("一二三四五六七八"), QStringLiteral("九十百")}));
    // A bare number yields no token, though the table above accepts 12 -> 34 as an observation.
    // The number is therefore dropped when a text is split, not when a given pair is judged.
    EXPECT_TRUE(correctionTokens(QStringLiteral("42")).isEmpty());
    EXPECT_EQ(normalizedDictionaryTerm(QStringLiteral("  GPT \n  4o  ")), QStringLiteral("GPT 4o"));
}

class DictionaryLearningTest : public StoreTest {
protected:
    // Works on a copy of the current snapshot, so the notes and the other fields survive while the
    // whole dictionary is replaced.
    void setDictionary(QList<DictionaryEntry> entries)
    {
        AssistantSnapshot next = store->snapshot();
        next.userDictionary = std::move(entries);
        store->setSnapshot(next);
    }
    // Looks into the store's current snapshot. A test that wants to compare with an earlier state
    // must copy the entry before its next call to the store.
    const QList<DictionaryEntry>& dictionary() const { return store->snapshot().userDictionary; }
    // Matches a whole message, not a part of one, so the expected text must be complete apart from
    // the time stamp.
    bool traced(const QString& message) const { return traceMessages(*store).contains(message); }
};

TEST_F(DictionaryLearningTest, DictionaryLearningCreatedMergedPromotedThenReused)
{
    AssistantStore& store = makeStore();
    const QDateTime start = clock().now();

    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT")),
                                               AssistantSpace::work),
              QStringLiteral("created gbt->GPT source=correction"));
    ASSERT_EQ(dictionary().size(), 1);
    // A copy, which is why it is fetched again after each further correction.
    DictionaryEntry learnt = dictionary().first();
    EXPECT_EQ(learnt.term, QStringLiteral("GPT"));
    EXPECT_EQ(learnt.spokenForms, QStringList{QStringLiteral("gbt")});
    EXPECT_EQ(learnt.space, AssistantSpace::work);
    EXPECT_EQ(learnt.source, DictionaryEntrySource::correction);
    EXPECT_EQ(learnt.confirmationStatus, ConfirmationStatus::confirmed);
    EXPECT_DOUBLE_EQ(learnt.confidence, 0.88);
    EXPECT_EQ(learnt.bias, DictionaryBiasStrength::normal);
    // Learning an entry counts as its first correction but not as a use; the two counters are kept
    // apart because the hit count later decides whether the term may still be replaced.
    EXPECT_EQ(learnt.hitCount, 0);
    EXPECT_EQ(learnt.correctionCount, 1);
    EXPECT_EQ(learnt.lastCorrectedAt, start);
    EXPECT_EQ(learnt.createdAt, start);

    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT")),
                                               AssistantSpace::work),
              QStringLiteral("merged gbt->GPT source=correction"));
    learnt = dictionary().first();
    // The alias is already known, so the second correction raises the count and the confidence,
    // from 0.88 to 0.92, without listing it twice.
    EXPECT_EQ(learnt.spokenForms, QStringList{QStringLiteral("gbt")});
    EXPECT_EQ(learnt.correctionCount, 2);
    EXPECT_DOUBLE_EQ(learnt.confidence, 0.92);

    // Never used: the alias carries the entry to a longer term; the old term is dropped.
    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT-4o")),
                                               AssistantSpace::work),
              QStringLiteral("promoted_alias gbt->GPT-4o replaced=GPT"));
    // Still one entry: GPT-4o was no known term, but gbt led to the entry for GPT, which was
    // changed in place and kept its count of corrections.
    ASSERT_EQ(dictionary().size(), 1);
    learnt = dictionary().first();
    EXPECT_EQ(learnt.term, QStringLiteral("GPT-4o"));
    EXPECT_EQ(learnt.spokenForms, QStringList{QStringLiteral("gbt")});
    EXPECT_DOUBLE_EQ(learnt.confidence, 0.97);
    EXPECT_EQ(learnt.correctionCount, 3);

    // Once matched in a saved text, a further correction only counts.
    learnt.hitCount = 1;
    // No text is saved in this test, so the hit is set by hand. It is what keeps the term at
    // GPT-4o here, where the same alias replaced GPT above.
    setDictionary({learnt});
    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT-4o-mini")),
                                               AssistantSpace::work),
              QStringLiteral("reused_alias gbt->GPT-4o"));
    EXPECT_EQ(dictionary().first().term, QStringLiteral("GPT-4o"));
    EXPECT_EQ(dictionary().first().correctionCount, 4);
    EXPECT_DOUBLE_EQ(dictionary().first().confidence, 0.97);
}

TEST_F(DictionaryLearningTest, DictionaryLearningMergeTargets)
{
    AssistantStore& store = makeStore();
    // A manual entry keeps its source and its strong bias; terms compare ignoring case.
    store.setSelectedSpace(AssistantSpace::work);
    // addDictionaryTerm takes no arguments: it reads the term from this field and the space from
    // the selection, so both must be set first.
    store.setManualDictionaryTerm(QStringLiteral("GPT"));
    store.addDictionaryTerm();
    ASSERT_EQ(dictionary().size(), 1);
    EXPECT_EQ(dictionary().first().bias, DictionaryBiasStrength::strong);
    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("gpt")),
                                               AssistantSpace::work),
              QStringLiteral("merged gbt->gpt source=manual"));
    // The returned line quotes the observed spelling 'gpt' and the entry's own source, but the
    // entry itself keeps its spelling, its source and its bias.
    EXPECT_EQ(dictionary().first().bias, DictionaryBiasStrength::strong);
    EXPECT_EQ(dictionary().first().source, DictionaryEntrySource::manual);
    EXPECT_EQ(dictionary().first().term, QStringLiteral("GPT"));

    // Work, global and personal: the own space first, then global.
    DictionaryEntry inWork = entry(QStringLiteral("Figma"), {}, AssistantSpace::work);
    DictionaryEntry inGlobal = entry(QStringLiteral("Figma"), {}, AssistantSpace::global);
    // The global entry is both first in the list and a day newer, so neither its position nor a
    // later date can be what makes the work entry win.
    inGlobal.createdAt = inWork.createdAt.addDays(1);
    setDictionary({inGlobal, inWork});
    store.applyCorrectionObservation(observation(QStringLiteral("sigma"), QStringLiteral("Figma")), AssistantSpace::work);
    EXPECT_EQ(dictionary().at(1).spokenForms, QStringList{QStringLiteral("sigma")});
    EXPECT_TRUE(dictionary().at(0).spokenForms.isEmpty());
    store.applyCorrectionObservation(observation(QStringLiteral("fig ma"), QStringLiteral("Figma")),
                                     AssistantSpace::personal);
    // Personal has no Figma of its own, so the alias lands on the global entry at index 0 and not
    // on the one in work.
    EXPECT_EQ(dictionary().at(0).spokenForms, QStringList{QStringLiteral("fig ma")});
    EXPECT_EQ(dictionary().size(), 2);

    // Rejected entries are no merge target, but they still know their aliases.
    DictionaryEntry rejected = entry(QStringLiteral("GPT"), {QStringLiteral("gbt")}, AssistantSpace::global);
    rejected.confirmationStatus = ConfirmationStatus::rejected;
    setDictionary({rejected});
    // Found through its alias, the rejected entry has the correction counted and stays rejected;
    // no second entry for GPT appears.
    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT")),
                                               AssistantSpace::work),
              QStringLiteral("reused_alias gbt->GPT"));
    EXPECT_EQ(dictionary().first().confirmationStatus, ConfirmationStatus::rejected);
    EXPECT_EQ(dictionary().first().correctionCount, 1);
    // With the alias gone nothing ties gbt to the rejected entry, so a fresh GPT is created beside
    // it. The local copy was not touched by the call above.
    rejected.spokenForms.clear();
    setDictionary({rejected});
    EXPECT_EQ(store.applyCorrectionObservation(observation(QStringLiteral("gbt"), QStringLiteral("GPT")),
                                               AssistantSpace::work),
              QStringLiteral("created gbt->GPT source=correction"));
    EXPECT_EQ(dictionary().size(), 2);
}

TEST_F(DictionaryLearningTest, DictionaryLearningRefusals)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    EXPECT_FALSE(store.applyCorrectionObservation(observation(QStringLiteral("ask any"), QStringLiteral("Ask anything")),
                                                  AssistantSpace::global));
    // The block list ignores case: 'Ask anything' is refused here and 'Ask Anything' in the manual
    // path below.
    EXPECT_TRUE(traced(QStringLiteral("dictionaryLearn ignored canonical=Ask anything reason=blockedCanonical")));
    // Seventeen Han characters are too many for an alias. The trace line gives the length in place
    // of the text.
    const QString han17 = QStringLiteral("一二三四五六七八九十百千万亿兆京垓");
    EXPECT_FALSE(store.applyCorrectionObservation(observation(han17, QStringLiteral("Ok")), AssistantSpace::global));
    EXPECT_TRUE(traced(QStringLiteral("dictionaryLearn ignored aliasLength=17 canonical=Ok reason=suspiciousAlias")));
    // After normalising, the two sides differ in case alone, so there is nothing to learn even
    // when the observation is handed in directly.
    EXPECT_FALSE(store.applyCorrectionObservation(observation(QStringLiteral("GPT"), QStringLiteral(" gpt ")),
                                                  AssistantSpace::global));
    EXPECT_TRUE(dictionary().isEmpty());
    // The same rule reached through whole texts: no fragment comes out, the returned list is empty
    // and the trace says so.
    EXPECT_TRUE(store.learnDictionaryFromCorrection(QStringLiteral("use gpt"), QStringLiteral("use GPT"),
                                                    AssistantSpace::global)
                    .isEmpty());
    EXPECT_TRUE(traced(QStringLiteral("dictionaryLearn none")));
}

TEST_F(DictionaryLearningTest, DictionaryLearningAddTermRefusals)
{
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();
    // The entry count is the total after the step and not what the step adds, since all steps run
    // on one store.
    struct Step {
        QString field;
        AssistantSpace space;
        qsizetype entries;
        std::optional<QString> message;
        QString fieldAfter;
    };
    // The first row is stored as 'Open AI' with its spaces collapsed. The second meets it again in
    // the same space, ignoring case, and is refused; the third is accepted because duplicates are
    // judged per space.
    const Step steps[] = {
        {QStringLiteral("  Open   AI "), AssistantSpace::global, 1, std::nullopt, QString()},
        {QStringLiteral("open ai"), AssistantSpace::global, 1, QStringLiteral("这个词条已经在当前词典里了。"), QString()},
        {QStringLiteral("open ai"), AssistantSpace::work, 2, std::nullopt, QString()},
        {QStringLiteral("Ask Anything"), AssistantSpace::work, 2, QStringLiteral("这个词条是输入框占位文案，不能加入词典。"),
         QString()},
        {QStringLiteral("   "), AssistantSpace::work, 2, std::nullopt, QStringLiteral("   ")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.field.toStdString());
        // Cleared each time so that a message left by the previous step cannot pass for this
        // one's.
        store.setLastCaptureMessage(std::nullopt);
        store.setSelectedSpace(step.space);
        store.setManualDictionaryTerm(step.field);
        store.addDictionaryTerm();
        EXPECT_EQ(dictionary().size(), step.entries);
        EXPECT_EQ(store.lastCaptureMessage(), step.message);
        // The field is emptied after a success and after a refusal with a message; blank input is
        // left as it was typed.
        EXPECT_EQ(store.manualDictionaryTerm(), step.fieldAfter);
    }
    // Later additions go to the end, so this is still the entry from the first step.
    const DictionaryEntry& added = dictionary().first();
    EXPECT_EQ(added.term, QStringLiteral("Open AI"));
    EXPECT_EQ(added.source, DictionaryEntrySource::manual);
    EXPECT_EQ(added.bias, DictionaryBiasStrength::strong);
    EXPECT_DOUBLE_EQ(added.confidence, 1.0);
    EXPECT_EQ(added.confirmationStatus, ConfirmationStatus::confirmed);
    EXPECT_TRUE(traced(QStringLiteral("dictionaryManual ignored term=Ask Anything reason=blockedCanonical")));
}

TEST_F(DictionaryLearningTest, DictionaryLearningFromVoiceNoteEdits)
{
    AssistantNote voice;
    voice.text = QStringLiteral("ask gbt about it");
    voice.role = NoteRole::user;
    // The provider marks the note as transcribed speech, which is what lets its edits teach the
    // dictionary.
    voice.transcriptionProvider = QStringLiteral("doubao");
    voice.space = AssistantSpace::work;
    AssistantNote typed;
    typed.text = QStringLiteral("hello");
    typed.role = NoteRole::user;
    AssistantSnapshot document = AssistantSnapshot::empty(clock());
    document.notes = {voice, typed};

    // The tail holds just the lines that differ between cases; the four lines they share are built
    // in the loop.
    struct Case {
        const char* name;
        bool logging;
        QString edited;
        QStringList diaryTail;
        qsizetype entries;
    };
    const Case cases[] = {
        {"learns and writes six lines", true, QStringLiteral("ask GPT about it"),
         {QStringLiteral("提取结果：已应用 1 项词典更新。"), QStringLiteral("本地入库：created gbt->GPT source=correction")}, 1},
        {"case only", true, QStringLiteral("ASK GBT about it"),
         {QStringLiteral("提取结果：未形成可入库词条；当前修改可能不符合词条规则。")}, 0},
        {"outside logging mode", false, QStringLiteral("ask GPT about it"), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticLogging::setEnabled(c.logging);
        // Each case starts from the same file: without the fresh store and document, the entry
        // learnt in the first case would still be there in the second.
        this->store.reset();
        writeStoreFile(document);
        AssistantStore& store = makeStore();
        // The padding must not reach the stored text, the diary or the disk, as the comparisons
        // with the bare c.edited show.
        store.updateNote(voice, QStringLiteral("  ") + c.edited + QStringLiteral("\n"));
        const AssistantNote stored = store.snapshot().notes.first();
        EXPECT_EQ(stored.text, c.edited);
        EXPECT_EQ(store.snapshot().userDictionary.size(), c.entries);
        QStringList expected;
        // With logging off the diary stays empty, yet the last case still expects one learnt
        // entry: the diary is a record, not a step of learning.
        if (c.logging) {
            expected = {QStringLiteral("触发状态：已触发（手动修改已保存的语音记录）"),
                        QStringLiteral("纠错文本：ask gbt about it → ") + c.edited,
                        QStringLiteral("修改前：ask gbt about it"), QStringLiteral("修改后：") + c.edited};
            expected.append(c.diaryTail);
        }
        EXPECT_EQ(stored.dictionaryReviewLogs, expected);
        EXPECT_EQ(onDisk().notes.first().text, c.edited);
    }
}

TEST_F(DictionaryLearningTest, DictionaryLearningNoteEditsOutsideVoiceNotes)
{
    AssistantNote typed;
    typed.text = QStringLiteral("use gbt");
    typed.role = NoteRole::user;
    AssistantNote answer;
    answer.text = QStringLiteral("hello");
    answer.role = NoteRole::assistant;
    AssistantSnapshot document = AssistantSnapshot::empty(clock());
    document.notes = {typed, answer};
    writeStoreFile(document);
    DiagnosticLogging::setEnabled(true);
    AssistantStore& store = makeStore();

    const QDateTime before = store.snapshot().updatedAt;
    // Once trimmed, the text equals the stored one, so the edit ends before any new time stamp or
    // trace line.
    store.updateNote(answer, QStringLiteral("  hello  "));
    EXPECT_EQ(store.snapshot().updatedAt, before);
    EXPECT_TRUE(store.debugTrace().filter(QStringLiteral("note updated")).isEmpty());

    // The pair gbt and GPT would teach a voice note's edit, but this note has no provider: the
    // edit is carried out and nothing is learnt.
    store.updateNote(typed, QStringLiteral("use GPT"));
    EXPECT_TRUE(store.snapshot().userDictionary.isEmpty());
    EXPECT_TRUE(store.snapshot().notes.first().dictionaryReviewLogs.isEmpty());
    EXPECT_TRUE(traced(QStringLiteral("note updated id=") + typed.id.toString(QUuid::WithoutBraces)
                       + QStringLiteral(" provider=nil")));

    // The clock moves on so that the time found on disk can come from the deletion alone.
    clock().setNow(clock().now().addSecs(5));
    store.deleteNote(answer);
    // Deleting a note that is already gone changes nothing and leaves the other note in place.
    store.deleteNote(answer);
    EXPECT_EQ(store.snapshot().notes.size(), 1);
    EXPECT_EQ(onDisk().updatedAt, clock().now());
}
