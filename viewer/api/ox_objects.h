// Small engine objects handed to plug-ins: the pointer list (and its sorted form) and the typed
// parameter set. Each virtual function is one operation of the object's table, in its order.
#pragma once

#include <cstdint>

#include "ox_object.h"

/// A list of pointers; the engine never frees the items. The sorted form (OX_API::CreateSortedList)
/// keeps the items in the order of its compare function and adds Find and AllowDuplicates.
class ox_LIST : public ox_OBJECT {
public:
    virtual int GetCount() = 0;
    /// Null for a bad index.
    virtual void* Get(int index) = 0;
    virtual int RemoveAt(int index) = 0;
    /// 0 <= index <= count.
    virtual int InsertAt(int index, void* item) = 0;
    virtual int SetAt(int index, void* item) = 0;
    virtual int Remove(void* item) = 0;
    virtual void Clear() = 0;
    /// The sorted form searches with its compare function; -1 when absent.
    virtual int IndexOf(const void* item) = 0;
    /// The new index; the sorted form refuses an equal key with -1 unless duplicates are allowed.
    virtual int Add(void* item) = 0;
    virtual int Swap(int i, int j) = 0;
    virtual int IsValidIndex(int index) = 0;
    /// The first item whose leading int32 equals the key.
    virtual void* FindByKey(int key) = 0;
    /// The first item that is a text equal to the name without regard to case.
    virtual void* FindByName(const char* name) = 0;
    virtual void* const* GetItems() = 0;
    virtual void* FindByNameW(const char16_t* name) = 0;
    /// Sorted form: 1 when an equal item exists; position: the first equal item or the insertion
    /// point. The plain list answers 0 and position -1.
    virtual int Find(const void* key, int* position) = 0;
    /// Sorted form: whether equal keys may be added; answers 1.
    virtual int AllowDuplicates(int allow) = 0;
};

/// Values by id: int32 (type 0), float (1), three floats (2) or an owned byte block (3). Using an
/// id with another type than it holds logs a warning and fails.
class ox_PARAM : public ox_OBJECT {
public:
    /// Stores a copy of length bytes (replacing an earlier block); nothing for 0 or null. Answers 0.
    virtual int SetBlock(int id, int length, const void* data) = 0;
    virtual int SetVector(int id, float x, float y, float z) = 0;
    virtual int SetFloat(int id, float value) = 0;
    virtual int SetInt(int id, int value) = 0;
    /// The stored length for a null buffer or size 0; else the bytes copied (min of both); 0 when absent.
    virtual int GetBlock(int id, int size, void* buffer) = 0;
    virtual int GetVector(int id, float* xyz) = 0;
    /// out = the value, or the default and 0 when absent or of another type.
    virtual int GetFloat(int id, float* out, float def) = 0;
    virtual int GetInt(int id, int* out, int def) = 0;
    virtual void Clear() = 0;
};
