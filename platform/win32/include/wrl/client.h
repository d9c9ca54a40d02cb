// wrl/client.h: Microsoft::WRL::ComPtr, the owning smart pointer for COM interfaces.
// A ComPtr holds one reference and releases it when reset, reassigned or destroyed. Not thread-safe
// (like any value); the objects it points to are.
#ifndef PLATFORM_WIN32_INCLUDE_WRL_CLIENT_H_
#define PLATFORM_WIN32_INCLUDE_WRL_CLIENT_H_

#include <cstddef>
#include <utility>

#include <unknwn.h>

namespace Microsoft::WRL {

template <class T>
class ComPtr;

namespace Details {

// What &comPtr yields: converts to T** or void** (releasing what the ComPtr held, ready for an out
// parameter) and to ComPtr<T>*.
template <class T>
class ComPtrRef {
  public:
    explicit ComPtrRef(ComPtr<T>* ptr) : ptr_(ptr) {}
    operator T**() const { return ptr_->ReleaseAndGetAddressOf(); }
    operator void**() const { return reinterpret_cast<void**>(ptr_->ReleaseAndGetAddressOf()); }
    operator ComPtr<T>*() const { return ptr_; }
    T* operator*() const { return ptr_->Get(); }
    ComPtr<T>* get() const { return ptr_; }

  private:
    ComPtr<T>* ptr_;
};

}  // namespace Details

template <class T>
class ComPtr {
  public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* other) noexcept : ptr_(other) { InternalAddRef(); }
    ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { InternalAddRef(); }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ComPtr() { InternalRelease(); }

    ComPtr& operator=(std::nullptr_t) noexcept {
        InternalRelease();
        return *this;
    }
    ComPtr& operator=(T* other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // The address of the held pointer, for an out parameter. Releases what is held first, so that
    // the callee's reference is not overwritten on top of a live one.
    Details::ComPtrRef<T> operator&() noexcept { return Details::ComPtrRef<T>(this); }
    T** ReleaseAndGetAddressOf() noexcept {
        InternalRelease();
        return &ptr_;
    }
    // The address without releasing; only for a ComPtr that is empty.
    T** GetAddressOf() noexcept { return &ptr_; }
    T* const* GetAddressOf() const noexcept { return &ptr_; }

    // Takes over a reference without adding one.
    void Attach(T* other) noexcept {
        InternalRelease();
        ptr_ = other;
    }
    // Gives up the reference to the caller.
    T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
    unsigned long Reset() noexcept { return InternalRelease(); }

    HRESULT CopyTo(T** out) const noexcept {
        InternalAddRef();
        *out = ptr_;
        return S_OK;
    }

    template <class U>
    HRESULT As(Details::ComPtrRef<U> out) const noexcept {
        return As(out.get());
    }
    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept {
        return ptr_->QueryInterface(__uuidof(U),
                                    reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

  private:
    void InternalAddRef() const noexcept {
        if (ptr_ != nullptr) {
            ptr_->AddRef();
        }
    }
    unsigned long InternalRelease() noexcept {
        T* old = std::exchange(ptr_, nullptr);
        return old != nullptr ? old->Release() : 0;
    }

    T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}

}  // namespace Microsoft::WRL

// IID_PPV_ARGS(&comPtr)
template <class T>
void** IID_PPV_ARGS_Helper(Microsoft::WRL::Details::ComPtrRef<T> pp) {
    return pp;
}

#endif  // PLATFORM_WIN32_INCLUDE_WRL_CLIENT_H_
