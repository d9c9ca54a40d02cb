// objectlist.cpp - CObjectList. Non-paged: stream-engine lists are used under a spin lock.
#include "objectlist.h"

#include "memory.h"

#pragma code_seg()

// Keeps a doubly linked list whose head and tail are both NULL when it is empty. Init must run
// before other use, since the class has no constructor, and running it on a filled list would lose
// the nodes. Pushes allocate before they touch a link, and removals unlink a node before freeing
// it.
VOID CObjectList::Init() {
    m_pHead = NULL;
    m_pTail = NULL;
    m_lCount = 0;
}

POBJECT_LIST_NODE CObjectList::NewNode(PVOID item) {
    auto node = static_cast<POBJECT_LIST_NODE>(
        AllocateZeroedPool(sizeof(OBJECT_LIST_NODE), NonPagedPoolNx, POOL_TAG_LIST_NODE));
    // The block arrives zeroed, so both links are NULL and a push sets just the one that leads
    // into the list.
    if (node != NULL) {
        node->pItem = item;
    }
    return node;
}

POBJECT_LIST_NODE CObjectList::PushFront(PVOID item) {
    POBJECT_LIST_NODE node = NewNode(item);
    if (node == NULL) {
        return NULL;
    }
    node->pNext = m_pHead;
    if (m_pHead != NULL) {
        m_pHead->pPrev = node;
    } else {
        m_pTail = node;
    }
    m_pHead = node;
    InterlockedIncrement(&m_lCount);
    return node;
}

POBJECT_LIST_NODE CObjectList::PushBack(PVOID item) {
    POBJECT_LIST_NODE node = NewNode(item);
    if (node == NULL) {
        return NULL;
    }
    node->pPrev = m_pTail;
    if (m_pTail != NULL) {
        m_pTail->pNext = node;
    } else {
        m_pHead = node;
    }
    m_pTail = node;
    InterlockedIncrement(&m_lCount);
    return node;
}

BOOLEAN CObjectList::GetAt(LONG index, PVOID* item) const {
    if (index < 0 || index >= m_lCount) {
        return FALSE;
    }
    POBJECT_LIST_NODE node = m_pHead;
    // Index 2 of a list of three follows two links from the head.
    for (LONG i = 0; i < index && node != NULL; ++i) {
        node = node->pNext;
    }
    if (node == NULL) {
        return FALSE;
    }
    *item = node->pItem;
    return TRUE;
}

// The cursor moves on before the caller handles the item, so the loop may remove the node just
// returned, but not the one the cursor now holds.
BOOLEAN CObjectList::GetNext(POBJECT_LIST_NODE* cursor, PVOID* item) {
    if (*cursor == NULL) {
        return FALSE;
    }
    *item = (*cursor)->pItem;
    *cursor = (*cursor)->pNext;
    return TRUE;
}

// The node must be in this list: a NULL link is taken to mean that it is this list's head or tail.
VOID CObjectList::RemoveNode(POBJECT_LIST_NODE node) {
    if (node->pPrev != NULL) {
        node->pPrev->pNext = node->pNext;
    } else {
        m_pHead = node->pNext;
    }
    if (node->pNext != NULL) {
        node->pNext->pPrev = node->pPrev;
    } else {
        m_pTail = node->pPrev;
    }
    ExFreePoolWithTag(node, POOL_TAG_LIST_NODE);
    InterlockedDecrement(&m_lCount);
}

BOOLEAN CObjectList::PopFront(PVOID* item) {
    if (item == NULL || m_pHead == NULL) {
        return FALSE;
    }
    POBJECT_LIST_NODE node = m_pHead;
    *item = node->pItem;
    m_pHead = node->pNext;
    if (m_pHead != NULL) {
        m_pHead->pPrev = NULL;
    } else {
        // A tail left pointing at the freed node would be written through by the next PushBack.
        m_pTail = NULL;
    }
    ExFreePoolWithTag(node, POOL_TAG_LIST_NODE);
    InterlockedDecrement(&m_lCount);
    return TRUE;
}
