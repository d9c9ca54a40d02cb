/*
 * Tests the equalizer through edit_equalizer against a simulated effects store. A test puts an
 * equalizer into the store or relies on the seeded one (off, with flat bands), runs a read or an
 * edit, and checks the result, the staged writes in order, the store opens and the values left
 * behind. Commit hooks and injected failures stand for a driver that alters or refuses a write.
 * The fixture's own store and stored helpers go around the code under test, so the checks do not
 * depend on it.
 */
#include "audio/effects/equalizer.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/test_support.h>

#include "audio/effects/station_effects_test_support.h"
#include "audio/json_writers.h"

namespace sonvexa::audio::effects {
namespace {

using sim::win32::PropertyValue;
using namespace test_support;

constexpr char kUnavailable[] = "Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel.";
constexpr char kUnknownMode[] = "Неизвестный режим эквалайзера";
constexpr char kRange[] = "Допустимый диапазон от −20 до +20 дБ";
constexpr char kConflict[] = "Настройки изменились в другой программе. Обновите значения.";
constexpr char kNotConfirmed[] = "Драйвер не подтвердил все изменения. Обновите значения.";

// Bands left out are zero, so eq(true, {2}) is switched on with 2 under pid 1 and 0 in the other
// nine.
Equalizer eq(bool enabled, std::array<int32_t, 10> bands = {}) {
    return Equalizer{enabled, bands};
}

// Enters no COM scope of its own, because edit_equalizer does that on each call.
class EqualizerTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        add_station_endpoints();
        seed_effect_keys();
        sim::win32::clear_calls();
    }

    // Writes the mode as VT_UI4 and the bands as VT_I4. The expected writes build on this: the
    // mode's is marked unsigned and the bands' are signed by default.
    static void store(const Equalizer& equalizer) {
        equalizer_store()->set(equalizer_key(0), PropertyValue::uint32(equalizer.enabled ? 1 : 0));
        for (DWORD band = 0; band < 10; ++band) {
            equalizer_store()->set(equalizer_key(band + 1),
                                   PropertyValue::int32(equalizer.bands[band]));
        }
    }

    static Equalizer stored() {
        Equalizer equalizer;
        equalizer.enabled = equalizer_store()->get(equalizer_key(0))->u32() == 1;
        for (DWORD band = 0; band < 10; ++band) {
            const PropertyValue value = *equalizer_store()->get(equalizer_key(band + 1));
            // Accepts either kind, since a band may have been written back as VT_UI4.
            equalizer.bands[band] = value.kind() == PropertyValue::Kind::kInt32
                                        ? value.i32()
                                        : static_cast<int32_t>(value.u32());
        }
        return equalizer;
    }

    // Builds the expected log text of one staged write, for the mode (pid 0) as well as for a
    // band. An unsigned write shows the raw bits, so -12 is expected as 4294967284.
    static std::string band_write(DWORD pid, int32_t value, bool is_unsigned = false) {
        return write_detail(kEqualizerFmtid, pid, is_unsigned,
                            is_unsigned ? int64_t{static_cast<uint32_t>(value)} : value);
    }

    static std::vector<std::string> opens() {
        std::vector<std::string> details;
        for (const auto& call : sim::win32::calls()) {
            if (call.function == "IAudioSystemEffectsPropertyStore::OpenUserPropertyStore") {
                details.push_back(call.detail);
            }
        }
        return details;
    }
};

TEST_F(EqualizerTest, WithoutAnEditTheEqualizerIsReadFromAReadOnlyStore) {
    store(eq(true, {1, 2, 3, 4, 5, -6, -7, -8, -9, 20}));
    Result<Equalizer> read = edit_equalizer(std::nullopt);
    ASSERT_TRUE(IsOk(read));
    EXPECT_EQ(write_equalizer_json(*read),
              R"({"enabled":true,"bands":[1,2,3,4,5,-6,-7,-8,-9,20]})");
    EXPECT_EQ(opens(), std::vector<std::string>{"access=0"});
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
}

TEST_F(EqualizerTest, AnEditThatChangesNothingCommitsOnceAndReadsBack) {
    store(eq(false, {0, 0, 0, 3}));
    Result<Equalizer> result =
        edit_equalizer(Edit{eq(false, {0, 0, 0, 3}), eq(false, {0, 0, 0, 3})});
    ASSERT_TRUE(IsOk(result));
    EXPECT_EQ(*result, eq(false, {0, 0, 0, 3}));
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    // Unlike a single effect's write, which stops when the value is already held, an unchanged
    // equalizer is still committed and read back.
    EXPECT_EQ(effects_calls("Commit"), 1u);
    EXPECT_EQ(opens(), (std::vector<std::string>{"access=2", "access=0"}));
}

TEST_F(EqualizerTest, OnlyChangedKeysAreWrittenBandsFirstWhenEnablingModeFirstWhenDisabling) {
    struct Case {
        const char* name;
        Equalizer before, after;
        std::vector<std::string> writes;
    };
    // The pid is the band's index plus one: in the first case the 4 at index 1 goes to pid 2, the
    // -3 at index 8 to pid 9, and the mode follows last. In the second case the 4 stays as it was,
    // so pid 2 does not appear among the writes.
    const Case cases[] = {
        {"enable with two bands",
         eq(false),
         eq(true, {0, 4, 0, 0, 0, 0, 0, 0, -3, 0}),
         {band_write(2, 4), band_write(9, -3), band_write(0, 1, true)}},
        {"disable with two bands",
         eq(true, {0, 4, 0, 0, 0, 0, 0, 0, -3, 0}),
         eq(false, {1, 4, 0, 0, 0, 0, 0, 0, 0, 0}),
         {band_write(0, 0, true), band_write(1, 1), band_write(9, 0)}},
        {"one band", eq(true), eq(true, {0, 0, 0, 0, 7}), {band_write(5, 7)}},
        {"limits accepted", eq(true), eq(true, {-20, 20}), {band_write(1, -20), band_write(2, 20)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        sim::win32::clear_calls();
        Result<Equalizer> result = edit_equalizer(Edit{c.before, c.after});
        ASSERT_TRUE(IsOk(result));
        EXPECT_EQ(*result, c.after);
        // Comparing whole vectors checks the order of the writes and that no unchanged key was
        // staged.
        EXPECT_EQ(staged_writes(), c.writes);
        EXPECT_EQ(stored(), c.after);
    }
}

TEST_F(EqualizerTest, AStaleBeforeIsAConflictEvenWhenAfterIsOutOfRange) {
    store(eq(true, {0, 0, 1}));
    // The three stale versions differ from the store in the mode, in one band, and in one band
    // that is itself out of range. The edit asks for 30, also out of range, yet the conflict is
    // what must be reported.
    for (const Equalizer& before :
         {eq(false, {0, 0, 1}), eq(true, {0, 0, 2}), eq(true, {0, 0, 25})}) {
        EXPECT_TRUE(IsError(edit_equalizer(Edit{before, eq(true, {30})}), E_INVALIDARG, kConflict));
    }
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
}

TEST_F(EqualizerTest, ABandOfAfterOutsideTheRangeWritesNothing) {
    // The values lie one step beyond each limit. The edit's before matches the seeded equalizer,
    // so the call gets past the conflict check and reaches the range check.
    for (int32_t gain : {21, -21}) {
        EXPECT_TRUE(
            IsError(edit_equalizer(Edit{eq(false), eq(true, {0, gain})}), E_INVALIDARG, kRange));
    }
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
}

TEST_F(EqualizerTest, AnInvalidStoredEqualizerFailsTheReadAndEveryEdit) {
    struct Case {
        DWORD pid;
        std::optional<PropertyValue> value;  // none: the key is missing
        const char* message;
    };
    // The kinds of damage are a band beyond either limit, a mode above 1, a missing key, and a
    // mode stored as text, which is not parsed even though it reads "1".
    const Case cases[] = {
        {3, PropertyValue::int32(25), kRange},          {10, PropertyValue::int32(-21), kRange},
        {0, PropertyValue::uint32(2), kUnknownMode},    {7, std::nullopt, kUnavailable},
        {0, PropertyValue::string(u"1"), kUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // Repairs the key damaged by the case before, which would otherwise decide the message.
        seed_effect_keys();
        if (c.value) {
            equalizer_store()->set(equalizer_key(c.pid), *c.value);
        } else {
            equalizer_store()->erase(equalizer_key(c.pid));
        }
        EXPECT_TRUE(IsError(edit_equalizer(std::nullopt), E_INVALIDARG, c.message));
        // The edit fails in its first read, before its before is compared, so it gives the same
        // message as the plain read.
        EXPECT_TRUE(IsError(edit_equalizer(Edit{eq(false), eq(true)}), E_INVALIDARG, c.message));
    }
    EXPECT_EQ(effects_calls("SetValue"), 0u);
}

TEST_F(EqualizerTest, ABandStoredAsUi4IsReadSignedAndWrittenBackAsUi4) {
    // Stores 0xFFFFFFFB, the bits of -5, under the key of the fourth band.
    equalizer_store()->set(equalizer_key(4), PropertyValue::uint32(static_cast<uint32_t>(-5)));
    Result<Equalizer> read = edit_equalizer(std::nullopt);
    ASSERT_TRUE(IsOk(read));
    EXPECT_EQ(read->bands[3], -5);

    sim::win32::clear_calls();
    // Takes the equalizer just read as before; the fourth band is the single difference, so one
    // write is expected.
    ASSERT_TRUE(IsOk(edit_equalizer(Edit{*read, eq(false, {0, 0, 0, -12})})));
    EXPECT_EQ(staged_writes(), std::vector<std::string>{band_write(4, -12, true)});
    EXPECT_EQ(equalizer_store()->get(equalizer_key(4)),
              PropertyValue::uint32(static_cast<uint32_t>(-12)));
}

TEST_F(EqualizerTest, AReadBackThatDiffersIsNotConfirmedAndTheValuesStay) {
    // Dropping the staged mode leaves a valid equalizer that is still off, so the read-back
    // succeeds and it is the comparison with after that fails.
    equalizer_store()->set_commit_hook([](std::map<PROPERTYKEY, PropertyValue>& writes) {
        writes.erase(equalizer_key(0));  // the component refuses to switch on
        return S_OK;
    });
    EXPECT_TRUE(
        IsError(edit_equalizer(Edit{eq(false), eq(true, {2})}), E_INVALIDARG, kNotConfirmed));
    // The accepted band stays in the store; an edit that is not confirmed is not rolled back.
    EXPECT_EQ(stored(), eq(false, {2}));
}

TEST_F(EqualizerTest, AFailedWriteStopsBeforeTheCommitAndAFailedCommitIsReturned) {
    const HRESULT kFailure = static_cast<HRESULT>(0x80070015);
    // Enabling stages pid 1 first, so the failure hits pid 2 with one value already staged.
    sim::win32::fail_call("IPropertyStore(effects)::SetValue", kFailure, 2);
    EXPECT_TRUE(HasCode(edit_equalizer(Edit{eq(false), eq(true, {1, 2})}), kFailure));
    EXPECT_EQ(effects_calls("SetValue"), 2u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
    // The value staged for pid 1 has not reached the store, because nothing was committed.
    EXPECT_EQ(stored(), eq(false));

    sim::win32::fail_call("IPropertyStore(effects)::Commit", kFailure);
    EXPECT_TRUE(HasCode(edit_equalizer(Edit{eq(false), eq(true, {1, 2})}), kFailure));
    EXPECT_EQ(stored(), eq(false));

    // After a successful commit the values stay even when the read-back cannot be made.
    sim::win32::fail_call("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore", kFailure, 2);
    EXPECT_TRUE(HasCode(edit_equalizer(Edit{eq(false), eq(true, {1, 2})}), kFailure));
    EXPECT_EQ(stored(), eq(true, {1, 2}));
}

TEST_F(EqualizerTest, WithoutTheStationEvenTheReadFails) {
    // The speakers are looked up before the code splits into read and edit, so a plain read needs
    // the endpoint as well.
    sim::win32::remove_endpoint(kSpeakersId);
    EXPECT_TRUE(IsError(edit_equalizer(std::nullopt), E_INVALIDARG,
                        "Подключите станцию Varnel и включите аудиоустройство в Windows"));
}

}  // namespace
}  // namespace sonvexa::audio::effects
