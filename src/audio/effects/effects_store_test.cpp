/*
 * Tests single-effect reads and writes against a simulated Windows audio world. The fixture seeds
 * the effect keys, enters COM and creates the enumerator; a test then changes stored keys, injects
 * failures or installs a commit hook, and calls write_effect_property through the short write
 * helper. Results are judged in two ways: by the recorded calls (staged values, commits, store
 * opens) and by what the simulated store holds afterwards. Tests that count calls rely on the call
 * log being cleared after their setup.
 */
#include "audio/effects/effects_store.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/test_support.h>

#include "audio/com_scope.h"
#include "audio/dock_endpoint.h"
#include "audio/effects/station_effects_test_support.h"

namespace sonvexa::audio::effects {
namespace {

using Microsoft::WRL::ComPtr;
using sim::win32::PropertyValue;
using namespace test_support;

constexpr HRESULT kInvalidArg = E_INVALIDARG;
// The messages are spelled out again because the constants in effects_store.cpp sit in an unnamed
// namespace; a change of wording has to be made in both places.
constexpr char kUnavailable[] = "Эффект недоступен. Проверьте драйвер Q-Varda для Varnel.";
constexpr char kUnknownState[] = "Неизвестное состояние эффекта";
constexpr char kMicrophoneOff[] = "Включите обработку микрофона в панели Q-Varda";
constexpr char kNotConfirmed[] = "Драйвер не подтвердил изменение";

// Holds the COM scope and the enumerator for the whole test, because the functions under test
// expect their caller to have entered COM.
class EffectsStoreTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        add_station_endpoints();
        seed_effect_keys();
        com_.emplace(ComScope::enter().value());
        enumerator_ = create_device_enumerator().value();
        // Drops the calls made by the setup itself, so that the counts in a test start at zero.
        sim::win32::clear_calls();
    }
    void TearDown() override {
        // The interface is released while its COM scope still exists, and both go before the
        // simulated world is taken down. Leaving this to the member destructors would be too late,
        // as they run after TearDown.
        enumerator_.Reset();
        com_.reset();
        WorldTest::TearDown();
    }

    Result<Done> write(Effect effect, std::optional<DWORD> pid, uint32_t value) {
        return write_effect_property(enumerator_.Get(), effect, pid, value);
    }

    std::optional<ComScope> com_;
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

TEST_F(EffectsStoreTest, EveryEffectKeyIsWrittenUnderItsComponentAndKeepsItsStoredType) {
    struct Row {
        Effect effect;
        std::optional<DWORD> pid;  // none: the switch
        DWORD key_pid;
        uint32_t value;
    };
    // Switch rows pass no pid, so key_pid names the key that the effect's own row must lead to,
    // such as 5 for bass and 1 for noise reduction.
    const Row rows[] = {
        {Effect::tolvane, std::nullopt, 0, 1},
        {Effect::tolvane, 1, 1, 9},
        {Effect::bass, std::nullopt, 5, 0},
        {Effect::bass, 7, 7, 10},
        {Effect::bass, 8, 8, 400},
        {Effect::surround, std::nullopt, 0, 1},
        {Effect::surround, 2, 2, 2},
        {Effect::surround, 5, 5, 1},
        {Effect::noiseReduction, std::nullopt, 1, 0},
    };
    // The full table runs once per stored kind, since a write must follow the kind it finds and
    // not a fixed one.
    for (bool is_unsigned : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << name_of(row.effect) << " pid " << row.key_pid
                                              << (is_unsigned ? " VT_UI4" : " VT_I4"));
            const PROPERTYKEY key = key_of(row.effect, row.key_pid);
            // The starting value has to differ from the one written, or the write would be skipped
            // as already held: 9 starts from 0, and 0 starts from 1.
            const uint32_t before = row.value == 0 ? 1 : 0;
            store_of(row.effect)
                ->set(key,
                      is_unsigned ? PropertyValue::uint32(before) : PropertyValue::int32(before));
            sim::win32::clear_calls();

            ASSERT_TRUE(IsOk(write(row.effect, row.pid, row.value)));
            EXPECT_EQ(staged_writes(), std::vector<std::string>{write_detail(
                                           key.fmtid, row.key_pid, is_unsigned, row.value)});
            EXPECT_EQ(effects_calls("Commit"), 1u);
            EXPECT_EQ(store_of(row.effect)->get(key),
                      is_unsigned ? PropertyValue::uint32(row.value)
                                  : PropertyValue::int32(static_cast<int32_t>(row.value)));
        }
    }
}

// Depends on the seeded values: bass switched on and 150 under pid 8. With another seed these
// would become real writes.
TEST_F(EffectsStoreTest, AValueAlreadyHeldIsNotWrittenCommittedOrReadBack) {
    ASSERT_TRUE(IsOk(write(Effect::bass, std::nullopt, 1)));  // bass is on
    ASSERT_TRUE(IsOk(write(Effect::bass, 8, 150)));
    EXPECT_EQ(effects_calls("SetValue"), 0u);
    EXPECT_EQ(effects_calls("Commit"), 0u);
    // One store per write: the read-write one, no read-back store.
    EXPECT_EQ(sim::win32::call_count("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore"),
              2u);
}

TEST_F(EffectsStoreTest, TheWriteOpensTheStoreReadWriteAndReadsBackFromAReadOnlyStore) {
    ASSERT_TRUE(IsOk(write(Effect::tolvane, 1, 7)));
    std::vector<std::string> opens;
    for (const auto& call : sim::win32::calls()) {
        if (call.function == "IAudioSystemEffectsPropertyStore::OpenUserPropertyStore") {
            opens.push_back(call.detail);
        }
    }
    // STGM_READWRITE is 2 and STGM_READ is 0, so this list also fixes the order: first the store
    // that writes, then the one that reads back.
    EXPECT_EQ(opens, (std::vector<std::string>{"access=2", "access=0"}));
}

// open_effect reports whether the effect is on, but write_effect_property does not demand it, so a
// parameter can be set ahead of switching on.
TEST_F(EffectsStoreTest, AParameterIsWrittenWhileItsEffectIsOffAndTheSwitchStaysOff) {
    ASSERT_TRUE(IsOk(write(Effect::tolvane, 1, 8)));  // tolvane is off
    EXPECT_EQ(store_of(Effect::tolvane)->get(key_of(Effect::tolvane, 1)), PropertyValue::uint32(8));
    EXPECT_EQ(store_of(Effect::tolvane)->get(key_of(Effect::tolvane, 0)), PropertyValue::uint32(0));
}

TEST_F(EffectsStoreTest, ABadSwitchOrMasterKeyBlocksEveryWriteOfItsEffect) {
    struct Case {
        const char* name;
        Effect effect;
        DWORD bad_pid;
        uint32_t bad_value;
        std::optional<DWORD> target;
        const char* message;
    };
    const Case cases[] = {
        {"switch 2, switch write", Effect::bass, 5, 2, std::nullopt, kUnknownState},
        {"switch 2, parameter write", Effect::bass, 5, 2, 7, kUnknownState},
        {"master 0, switch on", Effect::noiseReduction, 0, 0, std::nullopt, kMicrophoneOff},
        {"master 2", Effect::noiseReduction, 0, 2, std::nullopt, kUnknownState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds again so that the bad key of the case before does not carry over.
        seed_effect_keys();
        store_of(c.effect)->set(key_of(c.effect, c.bad_pid), PropertyValue::uint32(c.bad_value));
        sim::win32::clear_calls();
        // Both values are tried, so the refusal cannot depend on whether the key already holds the
        // value: the checks in open_effect come before that comparison.
        for (uint32_t value : {0u, 1u}) {
            EXPECT_TRUE(IsError(write(c.effect, c.target, value), kInvalidArg, c.message));
        }
        EXPECT_EQ(effects_calls("SetValue"), 0u);
        EXPECT_EQ(effects_calls("Commit"), 0u);
    }
}

TEST_F(EffectsStoreTest, OnlyI4AndUi4ReadAsValuesAndAMissingKeyIsNotZero) {
    ComPtr<IPropertyStore> store;
    {
        // The device is released at the end of this block, while the store opened on it is used
        // for the rest of the test.
        ComPtr<IMMDevice> speakers = find_dock_endpoint(enumerator_.Get(), eRender).value();
        store = open_effects_store(speakers.Get(), effect_row(Effect::bass).component, STGM_READ)
                    .value();
    }
    const PROPERTYKEY key = key_of(Effect::bass, 7);
    struct Case {
        std::optional<PropertyValue> stored;
        std::optional<StoredValue> expected;  // none: unavailable
    };
    // The first two cases hold the same 32 bits and differ just in kind. The last two show that
    // nothing is converted: the text "4" does not read as 4, nor the boolean true as 1.
    const Case cases[] = {
        {PropertyValue::int32(-5), StoredValue{0xFFFFFFFBu, false}},
        {PropertyValue::uint32(0xFFFFFFFBu), StoredValue{0xFFFFFFFBu, true}},
        {std::nullopt, std::nullopt},
        {PropertyValue::string(u"4"), std::nullopt},
        {PropertyValue::boolean(true), std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.stored) {
            store_of(Effect::bass)->set(key, *c.stored);
        } else {
            store_of(Effect::bass)->erase(key);
        }
        // The store was opened before the loop, so this also shows that an open store sees changes
        // made to the key later.
        Result<StoredValue> read = read_property_u32(store.Get(), key);
        if (c.expected) {
            ASSERT_TRUE(IsOk(read));
            EXPECT_EQ(read->value, c.expected->value);
            EXPECT_EQ(read->is_unsigned, c.expected->is_unsigned);
        } else {
            EXPECT_TRUE(IsError(read, kInvalidArg, kUnavailable));
        }
    }
    // A missing switch makes the whole effect unavailable for writes.
    store_of(Effect::bass)->erase(key_of(Effect::bass, 5));
    EXPECT_TRUE(IsError(write(Effect::bass, 7, 3), kInvalidArg, kUnavailable));
}

TEST_F(EffectsStoreTest, AValueTheComponentChangesAfterTheCommitIsNotConfirmedAndStaysAsLeft) {
    // The hook receives the staged values at commit and may alter them before they are kept. Here
    // the staged 2 turns into 1, so the read-back finds 1 where 2 was asked for.
    store_of(Effect::surround)->set_commit_hook([](std::map<PROPERTYKEY, PropertyValue>& writes) {
        for (auto& [key, value] : writes) {
            value = PropertyValue::uint32(1);  // the component only knows room size 1
        }
        return S_OK;
    });
    EXPECT_TRUE(IsError(write(Effect::surround, 2, 2), kInvalidArg, kNotConfirmed));
    EXPECT_EQ(store_of(Effect::surround)->get(key_of(Effect::surround, 2)),
              PropertyValue::uint32(1));
    // A read-back of another kind but the same bits is a confirmation.
    store_of(Effect::surround)->set_commit_hook([](std::map<PROPERTYKEY, PropertyValue>& writes) {
        for (auto& [key, value] : writes) {
            value = PropertyValue::int32(static_cast<int32_t>(value.u32()));
        }
        return S_OK;
    });
    // The key holds 1 from the step before, so 0 is a real change; it is staged as VT_UI4, kept as
    // VT_I4, and still matches by value.
    EXPECT_TRUE(IsOk(write(Effect::surround, 2, 0)));
}

TEST_F(EffectsStoreTest, WindowsFailuresArePassedThroughAndNothingIsRolledBack) {
    struct Case {
        const char* function;
        unsigned nth;
        bool committed;  // the new value is stored despite the failure
    };
    // The number picks which call within one write fails. GetValue runs for the switch, the
    // parameter and the read-back, in that order; Activate runs for the read-write store, then for
    // the read-back store. Failures up to the commit leave the old value, and later ones leave the
    // new value in place.
    const Case cases[] = {
        {"InitPropVariantFromCLSID", 1, false},
        {"IMMDevice::Activate", 1, false},
        {"IAudioSystemEffectsPropertyStore::OpenUserPropertyStore", 1, false},
        {"PropVariantClear", 2, false},  // the activation's CLSID, even though Activate succeeded
        {"PropVariantClear", 3, false},  // the switch's value, after the path's and the CLSID's
        {"IPropertyStore(effects)::GetValue", 2, false},  // the parameter, after the switch
        {"IPropertyStore(effects)::SetValue", 1, false},
        {"IPropertyStore(effects)::Commit", 1, false},
        {"InitPropVariantFromCLSID", 2, true},
        {"IMMDevice::Activate", 2, true},
        {"IAudioSystemEffectsPropertyStore::OpenUserPropertyStore", 2, true},
        {"IPropertyStore(effects)::GetValue", 3, true},
    };
    const HRESULT kFailure = static_cast<HRESULT>(0x80070015);  // ERROR_NOT_READY
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.function << " #" << c.nth);
        // Needed after the committed cases: with 9 still stored, the next write of 9 would count
        // as already held and succeed without a read-back.
        seed_effect_keys();
        sim::win32::clear_faults();
        sim::win32::fail_call(c.function, kFailure, c.nth);
        EXPECT_TRUE(HasCode(write(Effect::bass, 7, 9), kFailure));
        // 4 is the seeded value of pid 7, 9 the one being written.
        EXPECT_EQ(store_of(Effect::bass)->get(key_of(Effect::bass, 7)),
                  PropertyValue::uint32(c.committed ? 9 : 4));
    }
    sim::win32::clear_faults();
    // Success without an interface must come back as an error too, and that error carries the code
    // 0. Pid 7 still holds 9 here, but opening fails before the value is looked at.
    sim::win32::return_null("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore");
    EXPECT_TRUE(HasCode(write(Effect::bass, 7, 9), 0));
}

TEST_F(EffectsStoreTest, TheStationsEndpointFailureIsTheWritesFailure) {
    // Noise reduction lives on the capture endpoint, so the microphone is the one to remove; the
    // lookup's error has to reach the caller unchanged.
    sim::win32::remove_endpoint(kMicrophoneId);
    EXPECT_TRUE(IsError(write(Effect::noiseReduction, std::nullopt, 0), kInvalidArg,
                        "Подключите станцию Varnel и включите аудиоустройство в Windows"));
}

}  // namespace
}  // namespace sonvexa::audio::effects
