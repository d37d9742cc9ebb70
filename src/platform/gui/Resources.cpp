/*
 * Keeps one pointer to the installed resource table and answers lookups by id from it. The table
 * is not copied, so it must outlive every lookup and every pointer returned.
 */
#include "Resources.h"

namespace {

// Returns a reference to the pointer itself, so SetResourceTable can assign through it; until then
// it is null and each lookup finds nothing.
const ResourceTable*& Table() {
    static const ResourceTable* table = nullptr;
    return table;
}

// Every table is small and looked up rarely: a linear search is all it needs.
template <class T>
const T* FindById(const T* items, std::size_t count, UINT id) {
    for (std::size_t i = 0; items != nullptr && i < count; ++i) {
        // With duplicate ids the first entry wins.
        if (items[i].id == id) {
            return &items[i];
        }
    }
    return nullptr;
}

}  // namespace

void SetResourceTable(const ResourceTable* table) {
    Table() = table;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    const ResourceTable* t = Table();
    return t == nullptr ? nullptr : FindById(t->dialogs, t->dialogCount, id);
}

const MenuResource* FindMenuResource(UINT id) {
    const ResourceTable* t = Table();
    return t == nullptr ? nullptr : FindById(t->menus, t->menuCount, id);
}

const AcceleratorTable* FindAcceleratorTable(UINT id) {
    const ResourceTable* t = Table();
    return t == nullptr ? nullptr : FindById(t->accelerators, t->acceleratorCount, id);
}

// Null means either no such id or an entry whose text is null.
const char* FindStringResource(UINT id) {
    const ResourceTable* t = Table();
    const StringResource* s = t == nullptr ? nullptr : FindById(t->strings, t->stringCount, id);
    return s == nullptr ? nullptr : s->text;
}

const ImageResource* FindImageResource(UINT id) {
    const ResourceTable* t = Table();
    return t == nullptr ? nullptr : FindById(t->images, t->imageCount, id);
}
