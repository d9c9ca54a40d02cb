// listenerlist_test.cpp - listener lists: references, the interface each listener must offer, and
// the walks' order and early stop.
#include "listenerlist.h"

#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>
#include <stdunk.h>

#include <string>
#include <vector>

namespace {

// Exercises CListenerList and its notify helpers with a fake object that records the calls it
// receives. A test creates a list, adds fakes made by NewListener, runs a walk and compares m_log
// with the calls expected. The fakes of one test share that log, so it shows the order across
// listeners as well as which ones were reached. The fixture keeps one reference on each fake,
// which lets its count be read after a list has let go.
constexpr ULONG kOwnerTag = MakePoolTag("SelT");
constexpr ULONG kFakeTag = MakePoolTag("Fake");

// One object that can listen to a selector and to an endpoint-type selector, and logs each call.
class CFakeListener : public IStreamLink, public IEndpointControl, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CFakeListener(PUNKNOWN outer, std::vector<std::string>* log, char name, bool offersLink)
        : CUnknown(outer), m_log(log), m_name(name), m_offersLink(offersLink) {}
    NTSTATUS OnStreamStateChanging(ULONG newSelection, ULONG oldSelection) override {
        return Record("changing " + std::to_string(newSelection) + "<-" +
                      std::to_string(oldSelection));
    }
    NTSTATUS SetStreamState(ULONG selection) override {
        return Record("state " + std::to_string(selection));
    }
    NTSTATUS SetStreamId(ULONG) override { return Record("id"); }
    NTSTATUS SetEndpointType(ULONG type, PCALLBACK_OBJECT callback) override {
        return Record("type " + std::to_string(type) + (callback != NULL ? " cb" : ""));
    }
    NTSTATUS m_result = STATUS_SUCCESS;

  private:
    // Logs before returning, so a listener that fails a walk still appears in the log, as the last
    // one reached.
    NTSTATUS Record(const std::string& call) {
        m_log->push_back(std::string(1, m_name) + " " + call);
        return m_result;
    }
    std::vector<std::string>* m_log;
    char m_name;
    bool m_offersLink;
};

// The two interface bases sit at different addresses in the object and the caller reads the result
// through a PVOID, so each branch must cast to the exact interface asked for.
NTSTATUS CFakeListener::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown)) {
        *out = static_cast<IStreamLink*>(this);
    } else if (IsEqualGUID(id, IID_IStreamLink) && m_offersLink) {
        *out = static_cast<IStreamLink*>(this);
    } else if (IsEqualGUID(id, IID_IEndpointControl)) {
        *out = static_cast<IEndpointControl*>(this);
    } else {
        *out = NULL;
        return STATUS_NOT_SUPPORTED;
    }
    // This reference belongs to the caller: Add keeps it with the list's node or, when no node can
    // be had, releases it.
    AddRef();
    return STATUS_SUCCESS;
}

class ListenerListTest : public sim::wdk::KernelTest {
  protected:
    CFakeListener* NewListener(char name, bool offersLink = true) {
        auto* listener = NewPoolObject<CFakeListener>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL),
                                                      &m_log, name, offersLink);
        // A new object starts with a count of 0, so this makes the fixture's reference the first
        // one.
        listener->AddRef();
        m_listeners.push_back(listener);
        return listener;
    }
    // The test's own reference on each listener; the list's are gone by then.
    void TearDown() override {
        for (CFakeListener* listener : m_listeners) {
            // The lists are locals of the test bodies, so their destructors have already run; a
            // reference one failed to drop would leave 1 or more here.
            EXPECT_EQ(listener->Release(), 0u);
        }
        KernelTest::TearDown();
    }
    std::vector<std::string> m_log;
    std::vector<CFakeListener*> m_listeners;
};

TEST_F(ListenerListTest, SelectionWalksReachEveryLinkInInsertionOrderAndStopAtAFailure) {
    CStreamLinkList links;
    ASSERT_EQ(links.Create(IID_IStreamLink, kOwnerTag), STATUS_SUCCESS);
    CFakeListener* a = NewListener('a');
    CFakeListener* b = NewListener('b');
    CFakeListener* c = NewListener('c');
    for (CFakeListener* listener : {a, b, c}) {
        ASSERT_EQ(links.Add(static_cast<IStreamLink*>(listener)), STATUS_SUCCESS);
    }
    EXPECT_EQ(NotifySelectionChanging(links, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(NotifySelectionChanged(links, 2), STATUS_SUCCESS);
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"a changing 2<-1", "b changing 2<-1", "c changing 2<-1",
                                        "a state 2", "b state 2", "c state 2"}));

    m_log.clear();
    b->m_result = STATUS_DEVICE_NOT_READY;
    // b fails, so c is not told of selection 3, and b's own status comes back.
    EXPECT_EQ(NotifySelectionChanged(links, 3), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(m_log, (std::vector<std::string>{"a state 3", "b state 3"}));
}

TEST_F(ListenerListTest, EndpointTypeWalkPassesTypeAndCallbackObject) {
    CEndpointControlList controls;
    ASSERT_EQ(controls.Create(IID_IEndpointControl, kOwnerTag), STATUS_SUCCESS);
    // Add queries for the list's interface, so although a stream link pointer is passed, the
    // pointer stored is the IEndpointControl one.
    ASSERT_EQ(controls.Add(static_cast<IStreamLink*>(NewListener('a'))), STATUS_SUCCESS);
    ASSERT_EQ(controls.Add(static_cast<IStreamLink*>(NewListener('b'))), STATUS_SUCCESS);
    int callbackStandIn = 0;
    EXPECT_EQ(NotifyEndpointType(controls, 2, reinterpret_cast<PCALLBACK_OBJECT>(&callbackStandIn)),
              STATUS_SUCCESS);
    EXPECT_EQ(NotifyEndpointType(controls, 1, NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"a type 2 cb", "b type 2 cb", "a type 1", "b type 1"}));
}

TEST_F(ListenerListTest, RefusedListenersKeepNoReference) {
    CStreamLinkList links;
    EXPECT_EQ(links.Add(static_cast<IStreamLink*>(NewListener('x'))), STATUS_INSUFFICIENT_RESOURCES)
        << "no list yet";
    // Fails one allocation: the first Create leaves the list missing, and the second tries again
    // and succeeds.
    sim::wdk::pool::FailTag(kOwnerTag, 1);
    EXPECT_EQ(links.Create(IID_IStreamLink, kOwnerTag), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(links.Create(IID_IStreamLink, kOwnerTag), STATUS_SUCCESS);

    EXPECT_EQ(links.Add(NULL), STATUS_INVALID_PARAMETER);
    // An object that is not a stream link is never called as one.
    CFakeListener* notALink = NewListener('n', false);
    EXPECT_EQ(links.Add(static_cast<IEndpointControl*>(notALink)), STATUS_NOT_SUPPORTED);
    // The node is allocated after the query has taken a reference, so this reaches the path where
    // Add must give that reference back.
    sim::wdk::pool::FailTag(POOL_TAG_LIST_NODE, 1);
    CFakeListener* unlucky = NewListener('u');
    EXPECT_EQ(links.Add(static_cast<IStreamLink*>(unlucky)), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(links.GetCount(), 0);

    // Each refused listener is back to the test's one reference.
    for (CFakeListener* listener : {notALink, unlucky}) {
        // Release returns the count that is left, so a paired AddRef and Release reads it: 1 goes
        // to 2 and back to 1.
        listener->AddRef();
        EXPECT_EQ(listener->Release(), 1u);
    }
    EXPECT_EQ(NotifySelectionChanged(links, 1), STATUS_SUCCESS);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ListenerListTest, FreeReleasesEveryListenerAndTheList) {
    CStreamLinkList links;
    ASSERT_EQ(links.Create(IID_IStreamLink, kOwnerTag), STATUS_SUCCESS);
    CFakeListener* a = NewListener('a');
    ASSERT_EQ(links.Add(static_cast<IStreamLink*>(a)), STATUS_SUCCESS);
    // The list does not look for duplicates: the second Add takes a reference of its own, giving 1
    // for the fixture and 2 for the list.
    ASSERT_EQ(links.Add(static_cast<IStreamLink*>(a)), STATUS_SUCCESS);
    a->AddRef();
    EXPECT_EQ(a->Release(), 3u);
    links.Free();
    EXPECT_EQ(sim::wdk::pool::LiveCount(kOwnerTag), 0u);
    a->AddRef();
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(NotifySelectionChanged(links, 1), STATUS_SUCCESS);  // a freed list walks nothing
}

}  // namespace
