// The bytes of output gathered for one write.  A value is written in place:
// its maker asks for room for the longest text it can have, writes, and
// moves the end to where it stopped, so that a short value costs no call
// (its few steps always inline, the growth never).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace pdxhost {

class OutputBuffer {
public:
    OutputBuffer() : data_(new char[kFirstCapacity]), capacity_(kFirstCapacity) {}

    // At least `n` bytes of room after the bytes held; writing there and
    // then calling set_end() adds what was written.
    [[gnu::always_inline]] char *room(size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void set_end(const char *end) { size_ = static_cast<size_t>(end - data_.get()); }

    [[gnu::always_inline]] void append(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    [[gnu::always_inline]] void push_back(char c) {
        *room(1) = c;
        ++size_;
    }
    OutputBuffer &operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    OutputBuffer &operator+=(char c) {
        push_back(c);
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Cuts the bytes from `n` on.
    void truncate(size_t n) { size_ = n < size_ ? n : size_; }
    void clear() { size_ = 0; }
    char *data() { return data_.get(); }
    std::string_view view() const { return {data_.get(), size_}; }
    std::string_view from(size_t start) const { return view().substr(start); }

private:
    static constexpr size_t kFirstCapacity = 256;

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;

    [[gnu::noinline]] void grow(size_t n) {
        size_t capacity = capacity_;
        while (capacity - size_ < n) capacity *= 2;
        std::unique_ptr<char[]> data(new char[capacity]);
        std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
};

}  // namespace pdxhost
