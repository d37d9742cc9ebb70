// The out-of-memory exception of the framework's containers, thrown as a pointer and ended
// with Delete() by whoever catches it.
//
// Running out of memory must not need memory to report it, so the one that the containers
// throw is a single static object whose Delete() does nothing.
#pragma once

class CMemoryException {
  public:
    // The shared instance thrown when an allocation fails.
    static CMemoryException* Shared() {
        static CMemoryException shared(false);
        return &shared;
    }

    explicit CMemoryException(bool bAutoDelete = true) : m_bAutoDelete(bAutoDelete) {}
    virtual ~CMemoryException() = default;
    CMemoryException(const CMemoryException&) = delete;
    CMemoryException& operator=(const CMemoryException&) = delete;

    // Ends a caught exception: deletes one made with new, leaves the shared one alone.
    void Delete() {
        if (m_bAutoDelete) {
            delete this;
        }
    }

  private:
    bool m_bAutoDelete;
};
