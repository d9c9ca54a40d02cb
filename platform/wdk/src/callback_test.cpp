// callback_test.cpp - callback objects: names, registration order, unregistering while running.
#include <wdm.h>

#include <sim/wdk/kernel_test.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using sim::wdk::KernelTest;

// Exercises callback objects through the driver-facing calls: lookup by name in another case, call
// order, and unregistering while another thread is inside the callback. The helper Create opens or
// creates an object by name, and the tests release the references they obtain.
class CallbackTest : public KernelTest {};

PCALLBACK_OBJECT Create(PCWSTR name, ULONG attributes, BOOLEAN create) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
    PCALLBACK_OBJECT object = nullptr;
    NTSTATUS status = ExCreateCallback(&object, &oa, create, TRUE);
    if (!NT_SUCCESS(status)) {
        // A failure is accepted only as a missing name with a null object, so callers can test the
        // result for null.
        EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(object, nullptr);
    }
    return object;
}

TEST_F(CallbackTest, NamedObjectIsFoundAgainAndCallsRegistrationsInOrder) {
    PCALLBACK_OBJECT a =
        Create(u"\\Callback\\AudioHalAddr1", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, TRUE);
    // Create is FALSE, so success proves that the name was found and not made anew.
    PCALLBACK_OBJECT b = Create(u"\\CALLBACK\\audiohaladdr1", OBJ_CASE_INSENSITIVE, FALSE);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Create(u"\\Callback\\Other", OBJ_CASE_INSENSITIVE, FALSE), nullptr);

    std::string order;
    auto first = [](PVOID ctx, PVOID arg, PVOID) {
        *static_cast<std::string*>(ctx) += "1" + std::to_string(*static_cast<int*>(arg));
    };
    auto second = [](PVOID ctx, PVOID, PVOID) { *static_cast<std::string*>(ctx) += "2"; };
    PVOID r1 = ExRegisterCallback(a, first, &order);
    PVOID r2 = ExRegisterCallback(a, second, &order);
    int value = 7;
    ExNotifyCallback(a, &value, nullptr);
    ExUnregisterCallback(r1);
    ExNotifyCallback(b, &value, nullptr);
    // The first notification appends 17 (the digit 1 and the value 7) and then 2; after r1 is gone
    // the second appends just 2.
    EXPECT_EQ(order, "1722");
    ExUnregisterCallback(r2);
    ObDereferenceObject(b);
    ObDereferenceObject(a);
}

TEST_F(CallbackTest, UnregisterWaitsForARunningCallback) {
    PCALLBACK_OBJECT object = Create(u"\\Callback\\Slow", OBJ_CASE_INSENSITIVE, TRUE);
    // Static so that the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static std::atomic<int> state{0};
    state = 0;
    PVOID registration = ExRegisterCallback(
        object,
        [](PVOID, PVOID, PVOID) {
            state = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state = 2;
        },
        nullptr);
    std::thread notifier([&] { ExNotifyCallback(object, nullptr, nullptr); });
    // Unregistering before the callback has started could remove it unrun, and state would then
    // never reach 2.
    while (state.load() == 0) {
        std::this_thread::yield();
    }
    ExUnregisterCallback(registration);
    // Checked before the join, so it is the unregister call that must have waited.
    EXPECT_EQ(state.load(), 2);
    notifier.join();
    ObDereferenceObject(object);
}

}  // namespace
