// The one outcome rule, facts to outcome, and the gaps a recorder counts on
// its clock before it hands them to the rule.

#include "clock.h"
#include "media_gaps.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Status = RecordingOutcome::Status;

struct RuleCase {
    const char* name;
    RecordingFacts facts;
    Status status;
    const char* reason;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

RecordingFacts Facts(int64_t media_bytes, int64_t missing_ms, const char* notes = "")
{
    RecordingFacts f;
    f.bytes = media_bytes;
    f.media_bytes = media_bytes;
    f.missing_ms = missing_ms;
    f.notes = notes;
    f.length_ms = 60000;
    f.no_media = "the server sent no MP3 data (host)";
    return f;
}

RecordingFacts With(RecordingFacts f, void (*change)(RecordingFacts*))
{
    change(&f);
    return f;
}

const char kNote[] = "no media 12:00:15-12:01:00 (45 s): the server ended the session (host)";

const RuleCase kRules[] = {
    {"media_nothing_missing", Facts(100, 0), Status::kComplete, ""},
    {"media_missing_exactly_the_allowance", Facts(100, kMostMissingMsOfComplete, "n"), Status::kComplete, ""},
    {"media_missing_more_is_partial", Facts(100, 45000, kNote), Status::kPartial,
     "missing 45 s of 60 s: no media 12:00:15-12:01:00 (45 s): the server ended the session (host)"},
    {"partial_without_notes_or_length", With(Facts(100, 5001), [](RecordingFacts* f) { f->length_ms = 0; }),
     Status::kPartial, "missing 5.0 s"},
    {"a_stop_is_never_partial", With(Facts(100, 45000, kNote), [](RecordingFacts* f) { f->stopped = true; }),
     Status::kStopped, ""},
    {"a_failed_write_before_all", With(Facts(100, 45000, kNote), [](RecordingFacts* f) {
         f->write_error = ENOSPC;
         f->stopped = true;
     }),
     Status::kFailed, "write failed: No space left on device"},
    {"a_failure_wins_over_media", With(Facts(100, 45000), [](RecordingFacts* f) { f->failure = "HTTP 404 from h"; }),
     Status::kFailed, "HTTP 404 from h"},
    {"no_media_with_a_cause_failed", With(Facts(0, 60000), [](RecordingFacts* f) { f->last_cause = "refused (h)"; }),
     Status::kFailed, "refused (h)"},
    {"no_media_and_no_cause", Facts(0, 60000), Status::kNothingReceived, "the server sent no MP3 data (host)"},
};

class OutcomeRule : public testing::TestWithParam<RuleCase> {};

TEST_P(OutcomeRule, FactsGiveTheOutcome)
{
    const RuleCase& c = GetParam();
    const RecordingOutcome outcome = OutcomeOf(c.facts);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.notes, c.facts.notes) << "the notes go with every outcome";
    EXPECT_EQ(outcome.Result(), c.status == Status::kFailed ? -1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, OutcomeRule, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

TEST(OutcomeWords, PartialHasItsWordAndItsReasonHoldsTheNotes)
{
    RecordingOutcome partial;
    partial.status = Status::kPartial;
    EXPECT_STREQ(partial.Word(), "partial");
    EXPECT_EQ(ReasonAndNotes("missing 9 s: a; b", "a; b"), "missing 9 s: a; b");
    EXPECT_EQ(ReasonAndNotes("refused (h)", "a"), "refused (h); a");
    EXPECT_EQ(ReasonAndNotes("", "a"), "a");
    EXPECT_EQ(ReasonAndNotes("r", ""), "r");
}

// Milliseconds the test moves by hand; local time is UTC.
class StepClock : public IClock {
public:
    time_t Now() override { return 1700000000 + static_cast<time_t>(ms / 1000); }  // 22:13:20 UTC
    bool LocalTime(time_t t, struct tm* out) override { return gmtime_r(&t, out) != nullptr; }
    void SleepMs(int) override {}
    int64_t BootTimeMs() override { return ms; }
    int64_t ms = 0;
};

RecordingFacts Filled(const MediaGaps& gaps)
{
    RecordingFacts facts;
    gaps.Fill(&facts);
    return facts;
}

TEST(MediaGaps, ABreakBridgedByTheNextSessionIsOneNote)
{
    StepClock clock;
    MediaGaps gaps(&clock, 60);
    clock.ms = 300;
    gaps.Media();
    clock.ms = 2000;
    gaps.Media();
    gaps.Broke("the server ended the session (h)");
    gaps.Broke("connect(): Connection refused (h:5056)");  // the outage goes on: the first cause stays
    for (clock.ms = 12000; clock.ms <= 60000; clock.ms += 1000) {
        gaps.Media();
    }
    gaps.End("");
    const RecordingFacts facts = Filled(gaps);
    EXPECT_EQ(facts.missing_ms, 10000);
    EXPECT_EQ(facts.length_ms, 60000);
    EXPECT_EQ(facts.notes, "no media 22:13:22-22:13:32 (10 s): the server ended the session (h)");
}

TEST(MediaGaps, AServerGoneBeforeTheEndMissesTheRestOfTheTime)
{
    // The radio recorder runs to its deadline, trying again.
    StepClock clock;
    MediaGaps radio(&clock, 8);
    clock.ms = 2000;
    radio.Media();
    radio.Broke("the server ended the session (h)");
    clock.ms = 8100;
    radio.End("");
    EXPECT_EQ(Filled(radio).missing_ms, 6000);
    EXPECT_EQ(OutcomeOf(With(Filled(radio), [](RecordingFacts* f) { f->media_bytes = 1; })).reason,
              "missing 6 s of 8 s: no media 22:13:22-22:13:28 (6 s): the server ended the session (h)");

    // The MMS recorder ends at the break: the rest of the time is missing all the same.
    StepClock mms_clock;
    MediaGaps mms(&mms_clock, 8);
    mms_clock.ms = 2000;
    mms.Media();
    mms_clock.ms = 2100;
    mms.End("the server closed the connection (h:1755)");
    EXPECT_EQ(Filled(mms).missing_ms, 6000);
}

TEST(MediaGaps, SilencesCountFromTenSecondsAndAStopEndsTheTimeCounted)
{
    StepClock clock;
    MediaGaps gaps(&clock, 600);
    for (int64_t at = 100; at <= 40000; at += kSilentGapMs - 1) {  // bursts just inside the bound
        clock.ms = at;
        gaps.Media();
    }
    EXPECT_EQ(Filled(gaps).missing_ms, 0);
    clock.ms += kSilentGapMs;
    gaps.Media();
    clock.ms += 3000;  // stopped here: the rest of the 600 s is not missing
    gaps.End("");
    const RecordingFacts facts = Filled(gaps);
    EXPECT_EQ(facts.missing_ms, kSilentGapMs);
    EXPECT_EQ(facts.notes.find(';'), std::string::npos) << facts.notes;
}

TEST(MediaGaps, ManyGapsAreCountedAndTheNotesBounded)
{
    StepClock clock;
    MediaGaps gaps(&clock, 0);
    for (int i = 1; i <= 20; ++i) {
        clock.ms = i * 1000;
        gaps.Media();
        gaps.Broke("cut");
    }
    gaps.End("");
    const RecordingFacts facts = Filled(gaps);
    EXPECT_EQ(facts.missing_ms, 19 * 1000);
    EXPECT_EQ(facts.length_ms, 0);
    EXPECT_NE(facts.notes.find("; and 11 more"), std::string::npos) << facts.notes;
}

TEST(MediaGaps, WithoutMediaThereIsNothingToNote)
{
    StepClock clock;
    MediaGaps gaps(&clock, 8);
    gaps.Broke("connect(): Connection refused (h:5056)");
    clock.ms = 8000;
    gaps.End("");
    const RecordingFacts facts = Filled(gaps);
    EXPECT_EQ(facts.missing_ms, 0);
    EXPECT_EQ(facts.notes, "");
}

}  // namespace
