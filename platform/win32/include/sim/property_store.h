// sim/property_store.h: a thread-safe bag of properties and the IPropertyStore over it.
//
// A store opened with STGM_READ refuses SetValue (STG_E_ACCESSDENIED). A writable store keeps its
// SetValue calls until Commit, which writes them into the bag (and runs the bag's commit hook,
// which may refuse the commit or alter what is stored). Stores read the bag live: a value set "by
// another program" through the bag is seen by every open store.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_STORE_H_
#define PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_STORE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <propsys.h>
#include <sim/property_value.h>

namespace sim::win32 {

class PropertyBag {
  public:
    // Called by Commit with the pending writes, before they are stored; a failure is Commit's
    // result and nothing is stored. The hook may change the writes (a driver that stores another
    // value).
    using CommitHook = std::function<HRESULT(std::map<PROPERTYKEY, PropertyValue>& writes)>;

    std::optional<PropertyValue> get(const PROPERTYKEY& key) const;
    void set(const PROPERTYKEY& key, PropertyValue value);
    void erase(const PROPERTYKEY& key);
    std::vector<PROPERTYKEY> keys() const;  // in key order
    void set_commit_hook(CommitHook hook);
    HRESULT commit(std::map<PROPERTYKEY, PropertyValue> writes);

    // Called after every change of the stored values (set, erase, a commit that stored), without
    // the bag's lock held. The facet that owns the bag uses it; tests use the commit hook.
    using ChangeObserver = std::function<void()>;
    void set_change_observer(ChangeObserver observer);

  private:
    void changed() const;

    mutable std::mutex mutex_;
    std::map<PROPERTYKEY, PropertyValue> values_;  // guarded by mutex_
    CommitHook commit_hook_;                       // guarded by mutex_
    ChangeObserver change_observer_;               // guarded by mutex_
};

// Opens a store over `bag`. `name` is the interface name used in the call log and by failure
// injection, e.g. "IPropertyStore" gives "IPropertyStore::GetValue". GetValue logs the detail
// "{FMTID},PID", SetValue "{FMTID},PID vt=T" and, for VT_I4 and VT_UI4, " value=V" (decimal, signed
// for VT_I4). *out receives one reference.
HRESULT open_property_store(std::shared_ptr<PropertyBag> bag, DWORD stgm_access, std::string name,
                            IPropertyStore** out);

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_STORE_H_
