/*
 * Checks how COM entries are counted per thread and across the process, and that creating objects
 * depends on them. Tests that need an untouched apartment run in a new thread, which starts with
 * no entries, and join it before going on. The others use the test's own thread and leave it
 * balanced.
 */
#include <objbase.h>

#include <thread>

#include <gtest/gtest.h>
#include <sim/test_support.h>

namespace {

using sim::win32::Apartment;

class ApartmentTest : public sim::win32::WorldTest {};

TEST_F(ApartmentTest, RepeatedEntriesIntoOneApartmentAreCountedAndBalanced) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(sim::win32::current_com_entries(), 2u);
        // The thread's own count and the process-wide one rise together; the S_FALSE entry counts
        // in both.
        EXPECT_EQ(sim::win32::outstanding_com_entries(), 2);
        CoUninitialize();
        // One of two entries is still open, so the apartment must survive the first exit.
        EXPECT_EQ(sim::win32::current_apartment(), Apartment::kMultithreaded);
        CoUninitialize();
        EXPECT_EQ(sim::win32::current_apartment(), Apartment::kNone);
        CoUninitialize();  // one too many: ignored, as on Windows
    }).join();
}

TEST_F(ApartmentTest, ThreadInSingleThreadedApartmentRefusesMultithreadedEntryAndStaysAsItWas) {
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(sim::win32::current_apartment(), Apartment::kSingleThreaded);
        // Still 1 after the refused entry, so the single CoUninitialize below is enough.
        EXPECT_EQ(sim::win32::current_com_entries(), 1u);
        CoUninitialize();
    }).join();
}

TEST_F(ApartmentTest, EntryLeftOpenShowsInTheLeakReport) {
    std::thread([] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    // join has ended the thread, but its entry stays in the process-wide count.
    EXPECT_EQ(sim::win32::leak_report(), "unbalanced COM entries: 1 (baseline 0)\n");
    sim::win32::reset();  // the thread is gone; take its entry into the baseline
}

TEST_F(ApartmentTest, InjectedEntryFailureCountsNoEntry) {
    sim::win32::fail_call("CoInitializeEx", E_OUTOFMEMORY);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_OUTOFMEMORY);
    EXPECT_EQ(sim::win32::current_com_entries(), 0u);
}

TEST_F(ApartmentTest, CreatingObjectsNeedsCom) {
    IUnknown* object = nullptr;
    // The same unregistered class is asked for twice. Without COM the call stops before the class
    // lookup; once entered, it gets as far as finding no factory.
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CoUninitialize();
}

}  // namespace
