// sim/com_object.h: the base of every simulated COM object.
//
// ComObject<I1, I2 ...> implements IUnknown for the listed interfaces (thread-safe reference count,
// QueryInterface by __uuidof) and counts itself in live_com_objects() from construction to
// destruction. A class whose interface derives from another (IAudioSessionControl2 :
// IAudioSessionControl) answers the base's IID by overriding QueryExtraInterface.
//
//   class SimDevice : public sim::win32::ComObject<IMMDevice, IMMEndpoint> { ... };
//   IMMDevice* device = sim::win32::make_com<SimDevice>(args...);  // one reference, owned by the
//   caller
#ifndef PLATFORM_WIN32_INCLUDE_SIM_COM_OBJECT_H_
#define PLATFORM_WIN32_INCLUDE_SIM_COM_OBJECT_H_

#include <atomic>
#include <type_traits>
#include <utility>

#include <unknwn.h>

namespace sim::win32 {

void com_object_created();
void com_object_destroyed();

template <class First, class... Rest>
class ComObject : public First, public Rest... {
  public:
    ComObject() { com_object_created(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { com_object_destroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (riid == IID_IUnknown) {
            *ppvObject = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            *ppvObject = FindInterface<First, Rest...>(riid);
        }
        if (*ppvObject == nullptr) {
            *ppvObject = QueryExtraInterface(riid);
        }
        if (*ppvObject == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    using First::QueryInterface;  // the typed QueryInterface(Q**) of IUnknown

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    // The interface for an IID not in the list (no reference added), or null.
    virtual void* QueryExtraInterface(REFIID riid) { return nullptr; }

  private:
    template <class I, class... More>
    void* FindInterface(REFIID riid) {
        if (riid == __uuidof(I)) {
            return static_cast<I*>(this);
        }
        if constexpr (sizeof...(More) > 0) {
            return FindInterface<More...>(riid);
        } else {
            return nullptr;
        }
    }

    std::atomic<ULONG> references_{1};
};

// Builds an object with one reference and returns it as its first interface (or as Interface).
template <class Object, class Interface = void, class... Args>
auto make_com(Args&&... args) {
    Object* object = new Object(std::forward<Args>(args)...);
    if constexpr (std::is_void_v<Interface>) {
        return object;
    } else {
        return static_cast<Interface*>(object);
    }
}

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_COM_OBJECT_H_
