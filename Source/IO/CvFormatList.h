// Owning list of format objects behind the image, model and scene registries. Formats are kept
// and visited in registration order; deleting the list deletes every format through its virtual
// destructor.
#pragma once

#include <mutex>
#include <new>

template <class T>
class CvFormatList {
public:
    CvFormatList() { head_.next = head_.prev = &head_; }
    ~CvFormatList() {
        Node* n = head_.next;
        while (n != &head_) {
            Node* next = n->next;
            delete n->format;
            delete n;
            n = next;
        }
    }
    CvFormatList(const CvFormatList&) = delete;
    CvFormatList& operator=(const CvFormatList&) = delete;

    /// Takes ownership of format and links it at the end. Returns 1, or 0 for a null format or
    /// when memory runs out (the format is then deleted).
    int Append(T* format) {
        if (!format)
            return 0;
        Node* n = new (std::nothrow) Node;
        if (!n) {
            delete format;
            return 0;
        }
        n->format = format;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        n->next = &head_;
        n->prev = head_.prev;
        head_.prev->next = n;
        head_.prev = n;
        ++count_;
        return 1;
    }

    int Count() const { return count_; }

    /// Calls fn(format) for every format in registration order until fn returns true; returns the
    /// format that stopped the walk, or null. A format keeps the stream it is attached to between
    /// calls, so one walk at a time uses the formats: a walk on another thread waits for it to
    /// end, and fn may walk the same list again.
    template <class Fn>
    T* Walk(Fn&& fn) const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (Node* n = head_.next; n != &head_; n = n->next) {
            if (fn(n->format))
                return n->format;
        }
        return nullptr;
    }

private:
    struct Node {
        Node* next = nullptr;
        Node* prev = nullptr;
        T* format = nullptr;
    };

    Node head_;  // sentinel: head_.next is the first format, head_.prev the last
    int count_ = 0;
    mutable std::recursive_mutex mutex_;
};
