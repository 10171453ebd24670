// Netplay session configuration: applying received texts (every refusal
// with its error text and the apply calls made before it), the description
// and its wire form, and the registration rules. The registry lives for the
// process, so this file keeps eleven keys registered in the test process and
// fills the twelfth slot only in child processes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "extensions/netplay.h"
#include "tests/unit/child_process.h"

namespace netplay_test {

namespace {

// The tests register a fixed set of keys whose callbacks are fakes: describe and offer hand out
// strings from g_values and g_offers, while apply, restore and finalize append to g_log. A test
// sets the strings, calls the session functions, and compares the returned text, the result and
// the log, so both the effects and their order are checked. The fixture puts the registry, the
// strings and the log back to a standard state before each test, because all of them outlive a
// single test.
constexpr int KEYS = 11;
const char LONG_KEY[] = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
static_assert(sizeof LONG_KEY - 1 == NES_NETPLAY_KEY_MAX);

std::string g_values[KEYS];
std::string g_offers[KEYS];
std::string g_log;  // "key=value " per apply call, "restore N " per restore, "finalize "

// The last key has the longest name allowed, so every standard text also exercises that limit.
std::string key_name(int i) { return i == KEYS - 1 ? LONG_KEY : "key" + std::to_string(i); }

// "<fill>" fills the whole buffer without a terminator.
void write_value(const std::string& value, char* buffer, size_t size) {
    // The fill case leaves the caller to end the string, while the other branch cuts a long value
    // to size - 1 characters and terminates it.
    if (value == "<fill>")
        std::memset(buffer, 'x', size);
    else
        std::snprintf(buffer, size, "%s", value.c_str());
}

// The callbacks receive no key or context argument, so each key needs a function of its own. The
// template index ties it to its slot in the global arrays.
template <int I>
void describe(char* buffer, size_t size) {
    write_value(g_values[I], buffer, size);
}
template <int I>
void offer(char* buffer, size_t size) {
    write_value(g_offers[I], buffer, size);
}
template <int I>
bool apply(const char* value) {
    // Logged before the verdict, so a refused call still shows up in the log.
    g_log += key_name(I) + "=" + value + " ";
    return std::strcmp(value, "refuse") != 0;
}
template <int I>
void restore() {
    g_log += "restore " + std::to_string(I) + " ";
}
void finalize() { g_log += "finalize "; }

struct key_callbacks {
    nes_netplay_value_fn describe, offer;
    nes_netplay_apply_fn apply;
    nes_netplay_restore_fn restore;
};

// Expands the sequence 0..10 into one entry per key, which lets reset_keys choose a template
// instance with a run-time index.
template <int... I>
std::array<key_callbacks, KEYS> callbacks(std::integer_sequence<int, I...>) {
    return {key_callbacks{describe<I>, offer<I>, apply<I>, restore<I>}...};
}
const std::array<key_callbacks, KEYS> CALLBACKS = callbacks(std::make_integer_sequence<int, KEYS>());

// The standard set: eleven keys with values v0..v10, no offers.
void reset_keys() {
    for (int i = 0; i < KEYS; ++i) {
        // Key 1 has no restore callback.
        const key_callbacks& c = CALLBACKS[i];
        // Registering a key that already exists succeeds and replaces its callbacks, so this can
        // run before every test. It also puts back callbacks that a test has changed.
        ASSERT_TRUE(nes_netplay_session_register(key_name(i).c_str(), c.describe, c.apply,
                                                 i == 1 ? nullptr : c.restore));
        g_values[i] = "v" + std::to_string(i);
        g_offers[i].clear();
        // Needed because an offer survives re-registration, so one left by an earlier test would
        // still be in force.
        ASSERT_TRUE(nes_netplay_session_set_offer(key_name(i).c_str(), nullptr));
    }
    nes_netplay_session_set_finalize(finalize);
    g_log.clear();
}

// The header and one line per key with its standard value, with `before`
// inserted ahead of the key lines and `skip` (a key index) left out.
std::string text(const std::string& before = "", int skip = -1) {
    // Lines in `before` come first, so text("key0=first\n") makes key0 appear twice, first with
    // its own value and then with v0. The default skip of -1 matches no key.
    std::string t = "nes-session/1\n" + before;
    for (int i = 0; i < KEYS; ++i)
        if (i != skip) t += key_name(i) + "=v" + std::to_string(i) + "\n";
    return t;
}

// The log of a complete standard text, without the finalize entry, so that each row states whether
// finalize is expected.
std::string all_applied() {
    std::string log;
    for (int i = 0; i < KEYS; ++i) log += key_name(i) + "=v" + std::to_string(i) + " ";
    return log;
}

class Netplay : public ::testing::Test {
protected:
    void SetUp() override { reset_keys(); }
};

}  // namespace

TEST_F(Netplay, ApplyTable) {
    // "key0=" is 5 characters, so 154 more make 159, the longest line accepted, and 155 make 160,
    // the shortest one refused.
    const std::string line159 = "key0=" + std::string(154, 'a');
    const std::string line160 = "key0=" + std::string(155, 'a');
    // Lines are applied as they are read, with no check of the whole text beforehand. A text that
    // fails midway therefore leaves its earlier keys applied, and the log column shows how far it
    // got. Finalize is expected only in rows that succeed.
    const struct {
        std::string name, text;
        bool ok;
        std::string error, log;
    } rows[] = {
        {"all keys", text(), true, "", all_applied() + "finalize "},
        {"empty lines skipped", text("\n\n") + "\n", true, "", all_applied() + "finalize "},
        {"a key on two lines", text("key0=first\n"), true, "", "key0=first " + all_applied() + "finalize "},
        {"value holding '='", text("key2=a=b\n"), true, "", "key2=a=b " + all_applied() + "finalize "},
        {"159 characters", text(line159 + "\n"), true, "", line159 + " " + all_applied() + "finalize "},
        {"no header", "key0=v0\n", false, "not a nes-session/1 configuration", ""},
        {"header without newline", "nes-session/1", false, "not a nes-session/1 configuration", ""},
        {"wire form", "nes-session/1;key0=v0;", false, "not a nes-session/1 configuration", ""},
        {"no '='", text("key0\n"), false, "malformed line 'key0'", ""},
        {"unknown key", text("key0=v0\nnosuch=1\n"), false, "unknown session key 'nosuch'", "key0=v0 "},
        {"empty key", text("=1\n"), false, "unknown session key ''", ""},
        {"apply refused", text("key1=v1\nkey3=refuse\n"), false, "cannot apply key3=refuse",
         "key1=v1 key3=refuse "},
        {"unsettled key", text("", 4), false, "host did not settle 'key4'",
         [] {
             // The missing key is noticed only after the last line, so all the other keys have
             // been applied by then, but finalize has not run.
             std::string log;
             for (int i = 0; i < KEYS; ++i)
                 if (i != 4) log += key_name(i) + "=v" + std::to_string(i) + " ";
             return log;
         }()},
        {"160 characters", text("key1=v1\n" + line160 + "\n"), false,
         "session line of 160 characters is too long", "key1=v1 "},
        {"last line of 160 characters", text() + line160, false, "session line of 160 characters is too long",
         all_applied()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_log.clear();
        char error[128];
        // Filled with junk so that a successful apply has to write an empty string and can't just
        // leave the buffer alone.
        std::memset(error, '#', sizeof error);
        EXPECT_EQ(nes_netplay_session_apply(row.text.c_str(), error, sizeof error), row.ok);
        EXPECT_EQ(std::string(error), row.error);
        EXPECT_EQ(g_log, row.log);
    }
    g_log.clear();
    // The error buffer is optional: a null one with size 0 must be accepted even on failure.
    EXPECT_FALSE(nes_netplay_session_apply(nullptr, nullptr, 0));
    char tiny[8];
    EXPECT_FALSE(nes_netplay_session_apply("junk", tiny, sizeof tiny));
    // The message is cut to 7 characters to leave room for the terminator.
    EXPECT_EQ(std::string(tiny), "not a n");
    EXPECT_EQ(g_log, "");
}

TEST_F(Netplay, RestoreCallsEverySetRestoreInOrder) {
    nes_netplay_session_restore();
    std::string expected;
    // Key 1 was registered without a restore callback and is passed over. The others run in
    // registration order.
    for (int i = 0; i < KEYS; ++i)
        if (i != 1) expected += "restore " + std::to_string(i) + " ";
    EXPECT_EQ(g_log, expected);
}

TEST_F(Netplay, DescriptionAndItsWireFormRoundTrip) {
    const std::string expected = text();
    char buffer[512];
    ASSERT_EQ(nes_netplay_session_describe(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);

    char wire[512], back[512];
    // Line breaks become ';' one for one, so the wire form is as long as the text and converts
    // back without loss.
    size_t n = nes_netplay_session_to_wire(buffer, wire, sizeof wire);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(std::strchr(wire, '\n'), nullptr);
    EXPECT_EQ(std::string(wire).substr(0, 19), "nes-session/1;key0=");
    EXPECT_EQ(nes_netplay_session_from_wire(wire, back, sizeof back), n);
    EXPECT_EQ(std::string(back), expected);
    EXPECT_TRUE(nes_netplay_session_apply(back, nullptr, 0));

    // Short buffers keep what fits and stay terminated.
    EXPECT_EQ(nes_netplay_session_to_wire(buffer, wire, 5), 4u);
    EXPECT_EQ(std::string(wire), "nes-");
    EXPECT_EQ(nes_netplay_session_to_wire(nullptr, wire, sizeof wire), 0u);
    EXPECT_EQ(std::string(wire), "");
    EXPECT_EQ(nes_netplay_session_from_wire("a;b", nullptr, 4), 0u);
    EXPECT_EQ(nes_netplay_session_from_wire("a;b", wire, 0), 0u);
}

TEST_F(Netplay, DescribeIntoAShortBufferReturnsTheNeededLength) {
    const std::string expected = text();
    // Sizes on either side of the limits: 14 holds the header without its line break, 15 holds it
    // whole, expected.size() loses only the final line break, and one more byte fits everything.
    for (size_t size : {size_t(1), size_t(10), size_t(14), size_t(15), expected.size(), expected.size() + 1}) {
        SCOPED_TRACE(size);
        // Eight extra bytes behind the stated size reveal any write past the end.
        std::string buffer(size + 8, '#');
        EXPECT_EQ(nes_netplay_session_describe(buffer.data(), size), expected.size());
        EXPECT_EQ(std::string(buffer.c_str()), expected.substr(0, size - 1));
        EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
    }
    char untouched = '#';
    // With size 0 or a null buffer the result is 0, not the needed length, so a caller can't use
    // either one to ask for the size.
    EXPECT_EQ(nes_netplay_session_describe(&untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(nes_netplay_session_describe(nullptr, 100), 0u);
}

TEST_F(Netplay, ValuesAreCutToTheBufferAndLineBreakingValuesStopTheDescription) {
    // The callback fills its buffer without a terminator, so the description must end the value
    // itself. 95 characters are kept.
    g_values[2] = "<fill>";
    char buffer[1024];
    nes_netplay_session_describe(buffer, sizeof buffer);
    const std::string line = "key2=" + std::string(95, 'x') + "\n";
    EXPECT_NE(std::string(buffer).find("\n" + line), std::string::npos) << buffer;

    // The longest value beside the longest key gives a line of 127.
    g_values[KEYS - 1] = "<fill>";
    nes_netplay_session_describe(buffer, sizeof buffer);
    std::string long_line = std::string(LONG_KEY) + "=" + std::string(95, 'x');
    // 31 for the key, 1 for '=' and 95 for the value. That is below the 160-character limit, so a
    // description made from registered keys can be applied again.
    EXPECT_EQ(long_line.size(), 127u);
    EXPECT_NE(std::string(buffer).find(long_line + "\n"), std::string::npos);
    EXPECT_TRUE(nes_netplay_session_apply(buffer, nullptr, 0));

    // Each of these would split the line: ';' turns into a line break when the wire form is
    // converted back, and the other two are line breaks already.
    for (const char* bad : {"a;b", "a\nb", "a\rb"}) {
        SCOPED_TRACE(bad);
        g_values[3] = bad;
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(nes_netplay_session_describe(buffer, sizeof buffer), 0u);
        // Key 3 comes after several good lines, yet the result must be empty and not a shortened
        // description that looks valid.
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST_F(Netplay, OffersReplaceDescribeOnlyInTheOfferAndSurviveReRegistration) {
    g_offers[5] = "offered";
    ASSERT_TRUE(nes_netplay_session_set_offer("key5", offer<5>));
    EXPECT_FALSE(nes_netplay_session_set_offer("key99", offer<5>));
    EXPECT_FALSE(nes_netplay_session_set_offer(nullptr, offer<5>));
    // Registers the key again without mentioning the offer, which must still be in use below.
    ASSERT_TRUE(nes_netplay_session_register("key5", describe<5>, apply<5>, nullptr));
    char buffer[512];
    nes_netplay_session_describe_offer(buffer, sizeof buffer);
    // The leading line break in the pattern ties the match to the start of a line.
    EXPECT_NE(std::string(buffer).find("\nkey5=offered\n"), std::string::npos);
    nes_netplay_session_describe(buffer, sizeof buffer);
    EXPECT_NE(std::string(buffer).find("\nkey5=v5\n"), std::string::npos);

    // Offered values follow the same rule as described ones: a ';' voids the whole text.
    g_offers[5] = "off;ered";
    EXPECT_EQ(nes_netplay_session_describe_offer(buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(Netplay, RegistrationRules) {
    // A child fills the registry, so this process keeps its eleven keys.
    int failed = run_in_child([] {
        // An empty key, a key of 32 characters, one over the limit, and keys holding a character
        // that separates fields or lines in the text or wire form.
        const char* bad_keys[] = {"", "abcdefghijklmnopqrstuvwxyz012345", "a=b", "a;b", "a\rb", "a\nb"};
        for (const char* key : bad_keys)
            if (nes_netplay_session_register(key, describe<0>, apply<0>, nullptr)) return 1;
        if (nes_netplay_session_register(nullptr, describe<0>, apply<0>, nullptr)) return 2;
        // Describe and apply are both required, while restore may be null. A refused registration
        // must not use up a slot, or the valid "twelfth" below would fail.
        if (nes_netplay_session_register("twelfth", nullptr, apply<0>, nullptr)) return 3;
        if (nes_netplay_session_register("twelfth", describe<0>, nullptr, nullptr)) return 4;
        if (!nes_netplay_session_register("twelfth", describe<0>, apply<0>, nullptr)) return 5;
        if (nes_netplay_session_register("thirteenth", describe<0>, apply<0>, nullptr)) return 6;
        // A full registry still accepts keys it already holds, since replacing one needs no new
        // slot.
        if (!nes_netplay_session_register("key3", describe<3>, apply<3>, nullptr)) return 7;
        if (!nes_netplay_session_register("twelfth", describe<1>, apply<1>, restore<1>)) return 8;
        char buffer[1024];
        nes_netplay_session_describe(buffer, sizeof buffer);
        // The value v1 shows that the second registration replaced describe<0>, which would have
        // given v0.
        if (!std::strstr(buffer, "\ntwelfth=v1\n") || std::strstr(buffer, "thirteenth")) return 9;
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace netplay_test
