/*
 * Checks the effects property stores through the real COM path: enumerator, device, activation
 * with a component CLSID, then an opened IPropertyStore. The fixture adds one endpoint and keeps
 * the PropertyBag behind its user store, so a test can change or inspect the data directly while
 * COM clients use it. The tests cover activation and missing stores, staged writes and commit, the
 * commit hook with the call log, and injected failures.
 */
#include <audiosystemeffects.h>

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <propvarutil.h>
#include <sim/effects_store.h>
#include <sim/test_support.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;
using sim::win32::PropertyValue;

// {C31A35A5-22EC-425E-9B74-B64700F067DA}
DEFINE_GUID(kComponent, 0xC31A35A5, 0x22EC, 0x425E, 0x9B, 0x74, 0xB6, 0x47, 0x00, 0xF0, 0x67, 0xDA);
// {9C97FB8F-7C45-4EF3-A5A8-67D0AC630E8F}
DEFINE_GUID(kOtherComponent, 0x9C97FB8F, 0x7C45, 0x4EF3, 0xA5, 0xA8, 0x67, 0xD0, 0xAC, 0x63, 0x0E,
            0x8F);
// The one property used throughout. SetUp gives it the value 3, which is what a reader sees until
// a commit replaces it.
DEFINE_PROPERTYKEY(kLevel, 0x5E96E4D9, 0xFF2C, 0x4D84, 0x9B, 0xD6, 0xFE, 0x10, 0xCF, 0x81, 0x50,
                   0x09, 1);

// The base SetUp must run first and the base TearDown last, so that the endpoint and bag are
// created and used inside a prepared world.
class EffectsStoreTest : public sim::win32::WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        sim::win32::add_endpoint({u"out", eRender, DEVICE_STATE_ACTIVE, {}});
        // No kind is passed; the bag this returns is the one OpenUserPropertyStore opens, as the
        // tests below rely on.
        bag_ = sim::win32::effects_store(u"out", kComponent);
        bag_->set(kLevel, PropertyValue::uint32(3));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(enumerator_.GetAddressOf())),
            S_OK);
        ASSERT_EQ(enumerator_->GetDevice(u"out", &device_), S_OK);
    }
    void TearDown() override {
        // The COM pointers are released before CoUninitialize, because no interface may be called,
        // not even Release, once COM is shut down on the thread.
        device_.Reset();
        enumerator_.Reset();
        CoUninitialize();
        WorldTest::TearDown();
    }

    HRESULT activate(const GUID& component, IAudioSystemEffectsPropertyStore** out) {
        PROPVARIANT param;
        PropVariantInit(&param);
        param.vt = VT_CLSID;
        // puuid needs a non-const pointer, so it gets a local copy. PropVariantClear must not be
        // called on this parameter: it would try to free the address of a stack variable.
        CLSID clsid = component;
        param.puuid = &clsid;
        return device_->Activate(IID_IAudioSystemEffectsPropertyStore, CLSCTX_ALL, &param,
                                 reinterpret_cast<void**>(out));
    }

    // The effects object is released on return while the property store lives on, so an opened
    // store has to work without the object that opened it.
    ComPtr<IPropertyStore> open(DWORD access) {
        ComPtr<IAudioSystemEffectsPropertyStore> effects;
        EXPECT_EQ(activate(kComponent, &effects), S_OK);
        ComPtr<IPropertyStore> store;
        EXPECT_EQ(effects->OpenUserPropertyStore(access, &store), S_OK);
        return store;
    }

    static ULONG read(IPropertyStore* store) {
        PROPVARIANT value;
        EXPECT_EQ(store->GetValue(kLevel, &value), S_OK);
        EXPECT_EQ(value.vt, VT_UI4);
        return value.ulVal;
    }

    std::shared_ptr<sim::win32::PropertyBag> bag_;
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<IMMDevice> device_;
};

TEST_F(EffectsStoreTest, ActivationNeedsTheComponentClsidAndAnotherComponentFindsNothing) {
    ComPtr<IAudioSystemEffectsPropertyStore> effects;
    EXPECT_EQ(device_->Activate(IID_IAudioSystemEffectsPropertyStore, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(effects.GetAddressOf())),
              E_INVALIDARG);
    // Activation succeeds for a component without stores; the absence shows only when one is
    // opened.
    ASSERT_EQ(activate(kOtherComponent, &effects), S_OK);
    ComPtr<IPropertyStore> store;
    EXPECT_EQ(effects->OpenUserPropertyStore(STGM_READ, &store), E_NOTFOUND);
    EXPECT_EQ(store, nullptr);
    // The component's default and volatile stores are apart from its user store.
    ASSERT_EQ(activate(kComponent, &effects), S_OK);
    EXPECT_EQ(effects->OpenDefaultPropertyStore(STGM_READ, &store), E_NOTFOUND);
    EXPECT_EQ(effects->OpenUserPropertyStore(STGM_READ, &store), S_OK);
}

// The reader is opened before the write, so going from 3 to 7 after Commit shows that an open
// store reads the current bag and not a snapshot taken when it was opened.
TEST_F(EffectsStoreTest, WritesAreStagedPerStoreUntilCommit) {
    ComPtr<IPropertyStore> writer = open(STGM_READWRITE);
    ComPtr<IPropertyStore> reader = open(STGM_READ);
    PROPVARIANT seven;
    InitPropVariantFromUInt32(7, &seven);
    ASSERT_EQ(writer->SetValue(kLevel, seven), S_OK);
    EXPECT_EQ(read(reader.Get()), 3u);
    EXPECT_EQ(reader->SetValue(kLevel, seven), STG_E_ACCESSDENIED);
    EXPECT_EQ(reader->Commit(), STG_E_ACCESSDENIED);
    ASSERT_EQ(writer->Commit(), S_OK);
    EXPECT_EQ(read(reader.Get()), 7u);
    EXPECT_EQ(bag_->get(kLevel), PropertyValue::uint32(7));
}

TEST_F(EffectsStoreTest, TheCommitHookPlaysTheComponentAndTheLogShowsWhatWasWritten) {
    bag_->set_commit_hook([](std::map<PROPERTYKEY, PropertyValue>& writes) {
        // The hook may rewrite the staged values before they land. The client writes a signed -5
        // and the bag receives an unsigned 10, which is also why read() finds VT_UI4.
        writes.at(kLevel) = PropertyValue::uint32(10);  // the component clamps the level
        return S_OK;
    });
    ComPtr<IPropertyStore> writer = open(STGM_READWRITE);
    // Cleared after the store is opened, so that SetValue is record 0 and Commit is record 1.
    sim::win32::clear_calls();
    PROPVARIANT value;
    InitPropVariantFromInt32(-5, &value);
    ASSERT_EQ(writer->SetValue(kLevel, value), S_OK);
    ASSERT_EQ(writer->Commit(), S_OK);
    EXPECT_EQ(read(open(STGM_READ).Get()), 10u);

    const std::vector<sim::win32::CallRecord> calls = sim::win32::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "IPropertyStore(effects)::SetValue");
    // The log keeps what the client passed, not what the hook made of it: vt=3 is VT_I4.
    EXPECT_EQ(calls[0].detail, "{5E96E4D9-FF2C-4D84-9BD6-FE10CF815009},1 vt=3 value=-5");
    EXPECT_EQ(calls[1].function, "IPropertyStore(effects)::Commit");
}

TEST_F(EffectsStoreTest, InjectedFailuresReachEveryStoreMethod) {
    sim::win32::fail_call("IAudioSystemEffectsPropertyStore::OpenUserPropertyStore",
                          E_ACCESSDENIED);
    ComPtr<IAudioSystemEffectsPropertyStore> effects;
    ASSERT_EQ(activate(kComponent, &effects), S_OK);
    ComPtr<IPropertyStore> store;
    EXPECT_EQ(effects->OpenUserPropertyStore(STGM_READWRITE, &store), E_ACCESSDENIED);

    // The same open that just failed now succeeds, so an injected failure is used up by one call.
    store = open(STGM_READWRITE);
    sim::win32::fail_call("IPropertyStore(effects)::GetValue", E_UNEXPECTED);
    PROPVARIANT value;
    EXPECT_EQ(store->GetValue(kLevel, &value), E_UNEXPECTED);
    // The variable was never initialised, so VT_EMPTY proves that the failing call cleared its
    // output.
    EXPECT_EQ(value.vt, VT_EMPTY);
    sim::win32::fail_call("IPropertyStore(effects)::Commit", E_OUTOFMEMORY);
    EXPECT_EQ(store->Commit(), E_OUTOFMEMORY);
}

}  // namespace
