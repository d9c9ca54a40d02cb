// objectlist.h - CObjectList, a counted doubly linked list of pointers.
//
// The list owns its nodes, not its items: removing a node never releases the item. It does no
// locking of its own; its owner's lock guards the links. The count changes only with interlocked
// operations.
#pragma once

#include "common.h"

struct OBJECT_LIST_NODE {
    OBJECT_LIST_NODE* pNext;
    OBJECT_LIST_NODE* pPrev;
    PVOID pItem;
};
typedef OBJECT_LIST_NODE* POBJECT_LIST_NODE;

class CObjectList {
  public:
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Init();

    // The new node, or NULL when it cannot be allocated (the list is then unchanged).
    _IRQL_requires_max_(DISPATCH_LEVEL) POBJECT_LIST_NODE PushFront(_In_opt_ PVOID item);
    _IRQL_requires_max_(DISPATCH_LEVEL) POBJECT_LIST_NODE PushBack(_In_opt_ PVOID item);

    // FALSE when index is negative or not below the count.
    BOOLEAN GetAt(_In_ LONG index, _Out_ PVOID* item) const;
    LONG GetCount() const { return m_lCount; }
    BOOLEAN IsEmpty() const { return m_lCount == 0 ? TRUE : FALSE; }

    // Iteration: cursor = GetHeadNode(); while (GetNext(&cursor, &item)) { ... }
    POBJECT_LIST_NODE GetHeadNode() const { return m_pHead; }
    static BOOLEAN GetNext(_Inout_ POBJECT_LIST_NODE* cursor, _Out_ PVOID* item);

    _IRQL_requires_max_(DISPATCH_LEVEL) VOID RemoveNode(_In_ POBJECT_LIST_NODE node);
    // FALSE (item untouched) when item is NULL or the list is empty.
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN PopFront(_Out_ PVOID* item);

  private:
    POBJECT_LIST_NODE NewNode(PVOID item);

    POBJECT_LIST_NODE m_pHead;
    POBJECT_LIST_NODE m_pTail;
    LONG volatile m_lCount;
};
typedef CObjectList* PCOBJECTLIST;
