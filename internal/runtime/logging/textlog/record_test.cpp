// The record's text: line layout, values by kind, level names, time stamps
// and the texts of the host's errors.
#include "internal/runtime/logging/textlog/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::textlog {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;

// Tables of cases run through formatRecord, appendLevelName and appendTimeStamp, and each result
// is compared as a whole string, so one changed byte of the layout fails a case. Instants are
// built from a calendar day plus a time since midnight, never read from the clock, which keeps the
// expected text constant. The record cases share one noon instant and its rendered stamp, and also
// pass the one-line check. The last group sends system error texts, set up in a fake Windows,
// through error wrapping into a line.
chr::system_clock::time_point at(chr::sys_days day, chr::nanoseconds sinceMidnight) {
    // The clock's tick may be coarser than a nanosecond, and then the sum has no implicit
    // conversion to its time point. floor makes the rounding explicit and, unlike a cast, also
    // goes to the earlier tick before 1970.
    return chr::floor<chr::system_clock::duration>(chr::sys_time<chr::nanoseconds>{day} + sinceMidnight);
}

const auto kNoon = at(chr::sys_days{2024y / 5 / 6}, 12h);
// The rendering of kNoon at offset 0, so the two must change together. It ends with the space
// before "level=", which is why the expected rests start without one.
constexpr std::string_view kNoonStamp = "time=2024-05-06T12:00:00.000Z ";

// Every line: one final line feed and no other raw line break.
void expectOneLine(const std::string& line) {
    // back() on an empty string is undefined, so a failure here leaves the helper at once; the
    // calling loop still goes on to its next case.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // Finding the first CR or LF at the last index proves that none comes earlier, so breaks
    // inside texts must have been escaped.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1) << line;
}

TEST(Record, LineLayoutAndValuesByKind) {
    // Attributes hold only pointers to these errors, so they are named objects that outlive the
    // table and the loop.
    const Error denied("Access is denied.");
    const Error empty("");
    const Error multiLine("line one\r\nline two");
    struct Case {
        const char* name;
        Level level;
        std::string_view message;
        std::vector<Attr> attrs;
        std::string rest;  // the line after the time field
    };
    // Raw strings show the bytes as they stand on the line. A backslash alone does not force
    // quotes, but a space does, and inside quotes each backslash is doubled. INT64_MIN fills all
    // 20 characters reserved for a decimal. The "Gr..." literal is split before "e", because that
    // letter is a hex digit and would be read as part of \x9f.
    const Case cases[] = {
        {"starting program", Level::Info, "starting program", {textAttr("command", R"(C:\App\app.exe)")},
         R"(level=INFO msg="starting program" command=C:\App\app.exe)"},
        {"program path with a space", Level::Info, "starting program",
         {textAttr("command", R"("C:\Program Files\App\run.exe" -v)")},
         R"(level=INFO msg="starting program" command="\"C:\\Program Files\\App\\run.exe\" -v")"},
        {"exit with error", Level::Error, "service exited with error",
         {errorAttr("err", &denied), intAttr("exit_code", 1)},
         R"(level=ERROR msg="service exited with error" err="Access is denied." exit_code=1)"},
        {"negative integer", Level::Info, "service exited", {intAttr("exit_code", -1)},
         R"(level=INFO msg="service exited" exit_code=-1)"},
        {"extreme integers", Level::Info, "x", {intAttr("min", INT64_MIN), intAttr("max", INT64_MAX)},
         "level=INFO msg=x min=-9223372036854775808 max=9223372036854775807"},
        {"null error", Level::Error, "x", {errorAttr("err", nullptr)}, "level=ERROR msg=x err=<nil>"},
        {"error with empty text", Level::Error, "x", {errorAttr("err", &empty)}, R"(level=ERROR msg=x err="")"},
        {"error with a line break inside", Level::Error, "x", {errorAttr("err", &multiLine)},
         R"(level=ERROR msg=x err="line one\r\nline two")"},
        {"empty message", Level::Info, "", {}, R"(level=INFO msg="")"},
        {"message a=b", Level::Info, "a=b", {}, R"(level=INFO msg="a=b")"},
        {"message with CR LF", Level::Info, "one\r\ntwo", {}, R"(level=INFO msg="one\r\ntwo")"},
        {"empty key with null error is left out, separator and all", Level::Info, "x",
         {intAttr("a", 1), errorAttr("", nullptr), intAttr("b", 2)}, "level=INFO msg=x a=1 b=2"},
        {"empty key with other values is a pair of quotes", Level::Info, "x",
         {intAttr("", 5), textAttr("", "v"), errorAttr("", &denied)},
         R"(level=INFO msg=x ""=5 ""=v ""="Access is denied.")"},
        {"non-empty key with null error stays", Level::Info, "x", {errorAttr("err", nullptr)},
         "level=INFO msg=x err=<nil>"},
        {"repeated and reserved keys are all written in order", Level::Info, "x",
         {textAttr("msg", "y"), textAttr("time", "t"), textAttr("level", "l"), intAttr("k", 1), intAttr("k", 2)},
         "level=INFO msg=x msg=y time=t level=l k=1 k=2"},
        {"keys follow the text rule", Level::Info, "x", {textAttr("exit code", "1"), textAttr("Gr\xc3\xb6\xc3\x9f" "e", "")},
         "level=INFO msg=x \"exit code\"=1 Gr\xc3\xb6\xc3\x9f" "e=\"\""},
        {"unnamed level", static_cast<Level>(2), "x", {}, "level=INFO+2 msg=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = formatRecord(kNoon, 0, c.level, c.message, c.attrs);
        EXPECT_EQ(line, std::string(kNoonStamp) + c.rest + "\n");
        expectOneLine(line);
    }
}

TEST(Record, LevelNamesCountFromTheNearestNamedLevelBelow) {
    struct Case {
        int level;
        std::string name;
    };
    // A level between names counts up from the lower one: -1 is below INFO at 0, so it is DEBUG at
    // -4 plus 3. Below DEBUG there is no lower name, so -6 gives a negative difference, "DEBUG-2".
    const Case cases[] = {
        {-4, "DEBUG"},  {0, "INFO"},    {4, "WARN"},     {8, "ERROR"},   {2, "INFO+2"},
        {9, "ERROR+1"}, {-1, "DEBUG+3"}, {-6, "DEBUG-2"}, {3, "INFO+3"}, {7, "WARN+3"},
        {INT_MAX, "ERROR+2147483639"},    {INT_MIN, "DEBUG-2147483644"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // appendLevelName adds to what the string holds, so each case starts with a fresh one.
        std::string out;
        appendLevelName(out, static_cast<Level>(c.level));
        EXPECT_EQ(out, c.name);
    }
}

TEST(Record, TimeStampsAreCutToMillisecondsWithTheOffsetInForce) {
    struct Case {
        const char* name;
        chr::system_clock::time_point instant;
        int offsetMinutes;
        std::string stamp;
    };
    const auto leapDay = chr::sys_days{2024y / 2 / 29};
    // An offset of -210 moves 01:00 back to 21:30 the day before and prints as 210 / 60 = 3 hours
    // and 30 minutes. For -30 the hours are 00, so the sign has to come from the offset itself.
    // The 1969 instant is half a millisecond before the epoch: floor gives -1 ms, which wraps to
    // 86,399,999 ms of the day, or 23:59:59.999, where a cast would give 0 and print 1970.
    const Case cases[] = {
        {"sub-millisecond part is cut, never carried", at(leapDay, 23h + 59min + 59s + 999'999'900ns), 0,
         "2024-02-29T23:59:59.999Z"},
        {"exactly three digits", at(leapDay, 1h + 2min + 3s + 4ms), 0, "2024-02-29T01:02:03.004Z"},
        {"positive whole hours", at(leapDay, 23h + 30min), 60, "2024-03-01T00:30:00.000+01:00"},
        {"offset with minutes", at(leapDay, 0h), 330, "2024-02-29T05:30:00.000+05:30"},
        {"odd minutes", at(leapDay, 0h), 345, "2024-02-29T05:45:00.000+05:45"},
        {"negative offset crosses midnight back", at(leapDay, 1h), -210, "2024-02-28T21:30:00.000-03:30"},
        {"negative offset under an hour", at(leapDay, 1h), -30, "2024-02-29T00:30:00.000-00:30"},
        {"before 1970 the cut goes to the earlier millisecond", at(chr::sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 999'500'000ns), 0,
         "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        appendTimeStamp(out, c.instant, c.offsetMinutes);
        EXPECT_EQ(out, c.stamp);
    }
}

using RecordErrorTest = win::fake::FakeWindowsTest;

// The host's error texts reach the line as the system gives them, trailing
// line breaks removed and everything else kept.
TEST_F(RecordErrorTest, SystemErrorsInsideWrappedErrors) {
    // Codes 1234 and 0 get no message here, so their cases expect the substitute texts.
    fake.messages.set(2, u"The system cannot find the file specified.\r\n");
    fake.messages.set(5, u"Zugriff\u00a0verweigert.\r\n");
    fake.messages.set(87, u"The parameter is incorrect.\r\nSee %1.\r\n");
    struct Case {
        std::uint32_t code;
        std::string err;
    };
    const Case cases[] = {
        {2, R"("failed to open registry: The system cannot find the file specified.")"},
        {5, R"("failed to open registry: Zugriff\u00a0verweigert.")"},
        {87, R"("failed to open registry: The parameter is incorrect.\r\nSee %1.")"},
        {1234, R"("failed to open registry: winapi error #1234")"},
        {0, R"("failed to open registry: invalid argument")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The attribute borrows the wrapped error by address, so it needs a name that lives past
        // the formatRecord call.
        const Error err = Error::wrap("failed to open registry: %w", win::systemError(c.code));
        const Attr attrs[] = {errorAttr("err", &err)};
        const std::string line = formatRecord(kNoon, 0, Level::Error, "failed to run service", attrs);
        EXPECT_EQ(line, std::string(kNoonStamp) + R"(level=ERROR msg="failed to run service" err=)" + c.err + "\n");
        expectOneLine(line);
    }
}

}  // namespace
}  // namespace zelto::textlog
