// A first-in, first-out list of untyped pointers, as the socket queues use it.
//
// Room for nodes is taken in blocks of the size given at construction, so a queue that
// grows by one buffer at a time asks for memory once per block. When that fails, AddTail
// throws CMemoryException* and the list is unchanged.
#pragma once

#include <cstddef>
#include <vector>

#include "WinTypes.h"

class CPtrList {
  public:
    explicit CPtrList(int nBlockSize = 10);
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    // Appends p. Throws CMemoryException* when no memory is left for it.
    void AddTail(void* p);
    // The oldest pointer, which leaves the list. The list must not be empty.
    void* RemoveHead();
    // The oldest pointer, which stays. The list must not be empty.
    void* GetHead() const;

    BOOL IsEmpty() const { return GetCount() == 0 ? TRUE : FALSE; }
    int GetCount() const { return static_cast<int>(m_slots.size() - m_nHead); }

  private:
    std::size_t m_nBlockSize;
    std::vector<void*> m_slots;  // the live pointers are [m_nHead, size())
    std::size_t m_nHead = 0;
};
