#pragma once

// One counted reference held by a local: released when the owner goes out of
// scope, on every path, an exception included.
template <typename T> class ComRef {
  public:
    ComRef() = default;
    explicit ComRef(T* object) : object_(object) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // For a getter or a creation that hands out a new reference.
    T** Put() {
        Reset();
        return &object_;
    }
    // Gives the reference to the caller.
    T* Detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void Reset() {
        if (object_ != nullptr) {
            object_->Release();
            object_ = nullptr;
        }
    }

  private:
    T* object_ = nullptr;
};
