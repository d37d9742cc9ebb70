/*
 * Keeps the queue in a vector with a head index: removal advances the index instead of shifting
 * the pointers, and the gap in front is closed when the vector is full or the last pointer leaves.
 */
#include "PtrList.h"

#include <cassert>
#include <new>
#include <stdexcept>

#include "MemoryException.h"

CPtrList::CPtrList(int nBlockSize)
    : m_nBlockSize(nBlockSize > 0 ? static_cast<std::size_t>(nBlockSize) : 1) {}

void CPtrList::AddTail(void* p) {
    if (m_slots.size() == m_slots.capacity()) {
        // Reuse the room that removed heads left before asking for a new block.
        if (m_nHead > 0) {
            // With capacity 10 and m_nHead 3, the seven live pointers move to the front; erase
            // keeps the capacity, so three slots are free and the reserve below is skipped.
            m_slots.erase(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
        if (m_slots.size() == m_slots.capacity()) {
            try {
                m_slots.reserve(m_slots.capacity() + m_nBlockSize);
            } catch (const std::bad_alloc&) {
                throw CMemoryException::Shared();
            } catch (const std::length_error&) {
                throw CMemoryException::Shared();
            }
        }
    }
    m_slots.push_back(p);  // cannot throw: the room is there
}

void* CPtrList::RemoveHead() {
    assert(!IsEmpty());
    void* p = m_slots[m_nHead++];
    if (m_nHead == m_slots.size()) {
        m_slots.clear();  // keeps the room
        m_nHead = 0;
    }
    return p;
}

void* CPtrList::GetHead() const {
    assert(!IsEmpty());
    return m_slots[m_nHead];
}
