// Owning pointer: deletes what it holds when reset or destroyed.
#pragma once

template <class T>
class ScopedPointer {
public:
    ScopedPointer() = default;
    explicit ScopedPointer(T* object) : object_(object) {}
    ~ScopedPointer() { delete object_; }
    ScopedPointer(const ScopedPointer&) = delete;
    ScopedPointer& operator=(const ScopedPointer&) = delete;
    ScopedPointer(ScopedPointer&& other) noexcept : object_(other.Take()) {}
    ScopedPointer& operator=(ScopedPointer&& other) noexcept {
        Reset(other.Take());
        return *this;
    }

    /// Holds object, deleting the one held before; holding the same object again does nothing.
    void Reset(T* object = nullptr) {
        if (object == object_)
            return;
        T* old = object_;
        object_ = object;
        delete old;
    }
    /// Hands the object to the caller and holds nothing.
    T* Take() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};
