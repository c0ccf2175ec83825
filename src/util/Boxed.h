// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <utility>

// An optional value kept on the heap, for a record that many of hold a value few of them have:
// absent, it costs a pointer rather than the value's size. Its interface is std::optional's, so
// that a field of either kind reads the same.
template <typename T>
class TBoxed {
public:
    TBoxed() = default;
    TBoxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
    TBoxed(T value)            // NOLINT(google-explicit-constructor): as std::optional
        : value_(std::make_unique<T>(std::move(value))) {}
    TBoxed(const TBoxed& other) : value_(Copy(other)) {}
    TBoxed(TBoxed&&) noexcept = default;
    TBoxed& operator=(const TBoxed& other) {
        if (this != &other) {
            value_ = Copy(other);
        }
        return *this;
    }
    TBoxed& operator=(TBoxed&&) noexcept = default;
    TBoxed& operator=(T value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    TBoxed& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    ~TBoxed() = default;

    template <typename... TArgs>
    T& emplace(TArgs&&... args) {
        value_ = std::make_unique<T>(std::forward<TArgs>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    const T& value() const {
        if (!value_) {
            throw std::bad_optional_access();
        }
        return *value_;
    }

private:
    static std::unique_ptr<T> Copy(const TBoxed& other) {
        return other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    }

    std::unique_ptr<T> value_;
};
