// PropertyBag and the IPropertyStore over it.
#include <sim/property_store.h>

#include <objbase.h>
#include <sim/com_object.h>
#include <sim/faults.h>

#include "internal/text.h"

namespace sim::win32 {

// Hands back a copy made under the lock, so a later set() or erase() cannot change what the caller
// holds.
std::optional<PropertyValue> PropertyBag::get(const PROPERTYKEY& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Stores the value, then notifies. The inner scope must end before changed() runs, because
// changed() locks the same mutex. The observer is told even when the new value equals the old one.
void PropertyBag::set(const PROPERTYKEY& key, PropertyValue value) {
    {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(key, std::move(value));
    }
    changed();
}

// Notifies even when the key was absent, since the result of the map's erase is not looked at.
void PropertyBag::erase(const PROPERTYKEY& key) {
    {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    changed();
}

void PropertyBag::set_change_observer(ChangeObserver observer) {
    std::lock_guard lock(mutex_);
    change_observer_ = std::move(observer);
}

// Runs the observer with the mutex released, so it may call get() or keys() without deadlocking.
// An observer replaced at the same moment on another thread may still get this one last call.
void PropertyBag::changed() const {
    ChangeObserver observer;
    {
        std::lock_guard lock(mutex_);
        observer = change_observer_;  // copied: the observer may read the bag
    }
    if (observer) {
        observer();
    }
}

// Returns a snapshot in the map's key order, which is what gives GetAt() its indexes.
std::vector<PROPERTYKEY> PropertyBag::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<PROPERTYKEY> keys;
    for (auto& [key, value] : values_) {
        keys.push_back(key);
    }
    return keys;
}

void PropertyBag::set_commit_hook(CommitHook hook) {
    std::lock_guard lock(mutex_);
    commit_hook_ = std::move(hook);
}

// Offers the batch to the hook first and merges it into the bag only if the hook does not fail, so
// a refused commit leaves the stored values as they were. The hook, reading the bag, still sees
// the old values. Any success code lets the batch through, and the caller then gets S_OK.
HRESULT PropertyBag::commit(std::map<PROPERTYKEY, PropertyValue> writes) {
    CommitHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = commit_hook_;  // copied: the hook may read the bag
    }
    if (hook) {
        HRESULT hr = hook(writes);
        if (FAILED(hr)) {
            return hr;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Keys outside the batch keep their values. The batch belongs to this call, so its values
        // can be moved out.
        for (auto& [key, value] : writes) {
            values_.insert_or_assign(key, std::move(value));
        }
    }
    // One notification covers the whole batch, however many keys it holds, and is sent for an
    // empty batch too.
    changed();
    return S_OK;
}

namespace {

// The call log's detail of a key: "{FMTID},PID".
std::string key_detail(const PROPERTYKEY& key) {
    return internal::guid_text(key.fmtid) + "," + std::to_string(key.pid);
}

// ... and of a value: "vt=T", with " value=V" for VT_I4 (signed) and VT_UI4.
std::string value_detail(const PROPVARIANT& value) {
    std::string text = "vt=" + std::to_string(value.vt);
    if (value.vt == VT_I4) {
        text += " value=" + std::to_string(value.lVal);
    } else if (value.vt == VT_UI4) {
        text += " value=" + std::to_string(value.ulVal);
    }
    return text;
}

// Buffers SetValue() in pending_ and reads straight from the shared bag, so a store does not see
// its own writes until Commit() succeeds. Each store on a bag has its own pending writes.
class SimPropertyStore : public ComObject<IPropertyStore> {
  public:
    SimPropertyStore(std::shared_ptr<PropertyBag> bag, bool writable, std::string name)
        : bag_(std::move(bag)), writable_(writable), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) override {
        // Asked before the pointer check, so a call with a null pointer is still logged and still
        // counts towards an armed rule.
        HRESULT hr = injected_failure(name_ + "::GetCount");
        if (cProps == nullptr) {
            return E_POINTER;
        }
        *cProps = 0;
        if (FAILED(hr)) {
            return hr;
        }
        *cProps = static_cast<DWORD>(bag_->keys().size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) override {
        HRESULT hr = injected_failure(name_ + "::GetAt");
        if (pkey == nullptr) {
            return E_POINTER;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Each call takes a fresh snapshot, so an index can name another key once the bag gains or
        // loses one.
        std::vector<PROPERTYKEY> keys = bag_->keys();
        if (iProp >= keys.size()) {
            return E_INVALIDARG;
        }
        *pkey = keys[iProp];
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
        HRESULT hr = injected_failure(name_ + "::GetValue", key_detail(key));
        if (pv == nullptr) {
            return E_POINTER;
        }
        PropVariantInit(pv);
        if (FAILED(hr)) {
            return hr;
        }
        std::optional<PropertyValue> value = bag_->get(key);
        if (!value) {
            return S_OK;  // absent keys read as VT_EMPTY
        }
        // A value made by PropertyValue::failing() returns its stored code here and leaves pv as
        // VT_EMPTY.
        return value->to_propvariant(pv);
    }

    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override {
        HRESULT hr =
            injected_failure(name_ + "::SetValue", key_detail(key) + " " + value_detail(propvar));
        if (FAILED(hr)) {
            return hr;
        }
        if (!writable_) {
            return STG_E_ACCESSDENIED;
        }
        // Unsupported types are refused here and not at Commit(). VT_EMPTY is among them, so
        // writing an empty value does not remove a key.
        std::optional<PropertyValue> value = PropertyValue::from_propvariant(propvar);
        if (!value) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(mutex_);
        pending_.insert_or_assign(key, std::move(*value));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit() override {
        // An injected failure returns before pending_ is touched, so a later Commit() can still
        // write the same values.
        HRESULT hr = injected_failure(name_ + "::Commit");
        if (FAILED(hr)) {
            return hr;
        }
        if (!writable_) {
            return STG_E_ACCESSDENIED;
        }
        std::map<PROPERTYKEY, PropertyValue> writes;
        {
            // Takes the pending writes in one step and unlocks before calling the bag, whose hook
            // and observer may call back into this store.
            std::lock_guard lock(mutex_);
            writes.swap(pending_);
        }
        return bag_->commit(std::move(writes));
    }

  private:
    std::shared_ptr<PropertyBag> bag_;
    const bool writable_;
    const std::string name_;
    std::mutex mutex_;
    std::map<PROPERTYKEY, PropertyValue> pending_;  // guarded by mutex_
};

}  // namespace

HRESULT open_property_store(std::shared_ptr<PropertyBag> bag, DWORD stgm_access, std::string name,
                            IPropertyStore** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // The low two bits hold the access mode, and sharing flags above them are ignored:
    // STGM_READWRITE | STGM_SHARE_EXCLUSIVE is 0x12, which masks to 2. The one value refused is 3.
    const DWORD mode = stgm_access & 0x3;
    if (mode != STGM_READ && mode != STGM_WRITE && mode != STGM_READWRITE) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    *out = make_com<SimPropertyStore, IPropertyStore>(std::move(bag), mode != STGM_READ,
                                                      std::move(name));
    return S_OK;
}

}  // namespace sim::win32
