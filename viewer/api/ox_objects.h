// Small engine objects handed to plug-ins: the pointer list (and its sorted form) and the typed
// parameter set. Each virtual function is one operation of the object's table, in its order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ox_object.h"

class ox_MESH;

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
    /// The first item equal to the name without regard to case; null for a null or empty name.
    /// A plug-in's own list holds texts; a view over the scene's lists (meshes, lights, cameras,
    /// nodes, materials) holds ox_NAMED objects and compares their stored names, so an unnamed
    /// object (the default material among them) is never found.
    virtual void* FindByName(const char* name) = 0;
    virtual void* const* GetItems() = 0;
    /// FindByName with a UTF-16 name.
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

/// Working memory of a plug-in: blocks live until FreeAll or the allocator's destruction.
class ox_ALLOCATOR : public ox_OBJECT {
public:
    /// length bytes (1..65535); null for 0, for more, or without memory.
    virtual void* Alloc(int length) = 0;
    virtual void* AllocZeroed(int length) = 0;
    /// Copies in the pool; null for null or "".
    virtual char16_t* DupStringW(const char16_t* text) = 0;
    virtual char* DupString(const char* text) = 0;
    virtual void FreeAll() = 0;
};

/// An entry of an ox_ARRAY2D: the pair as it was added, then the next entry in order of insertion
/// (null after the last). Entries live as long as their dictionary.
struct ox_PAIRNODE {
    uint32_t v[2];  // the two 32-bit values, bit for bit (the plug-ins store a (u, v) float pair)
    ox_PAIRNODE* next;
};
/// An entry of an ox_POINTSET: the point, then the next entry in order of insertion.
struct ox_POINTNODE {
    float v[3];
    ox_POINTNODE* next;
};
static_assert(sizeof(void*) != 8 || (offsetof(ox_PAIRNODE, next) == 8 && offsetof(ox_POINTNODE, next) == 16),
              "dictionary entry layout");

/// Gives each distinct pair of 32-bit values an id in order of first insertion.
class ox_ARRAY2D : public ox_OBJECT {
public:
    /// The first entry, null when empty; GetFirst()->next... walks every entry in id order.
    virtual ox_PAIRNODE* GetFirst() = 0;
    /// The entry of the pair (two 32-bit values); an equal pair gives the existing entry and id
    /// while compacting is on.
    virtual ox_PAIRNODE* Add(const void* pair, int* id) = 0;
    virtual int GetCount() = 0;
    /// Writes the pairs in id order as the texture coordinates of channel 0 of the mesh.
    virtual int CopyTo(ox_MESH* target) = 0;
    /// Previous setting; refused (0, with a warning) once the dictionary holds entries.
    virtual int EnableCompacting(int on) = 0;
    /// The same into the texture coordinates array of the given id (1000 + channel).
    virtual int CopyToArray(ox_MESH* target, int arrayId) = 0;
};

/// The same for triples (points of three 32-bit components).
class ox_POINTSET : public ox_OBJECT {
public:
    /// The first entry, null when empty; the entries follow in id order.
    virtual ox_POINTNODE* GetFirst() = 0;
    /// The entry of the point (three floats, compared bit for bit); an equal point gives the
    /// existing entry and id while compacting is on.
    virtual ox_POINTNODE* Add(const void* point, int* id) = 0;
    virtual int GetCount() = 0;
    /// Sets the mesh's vertex count and writes the points in id order as its vertices.
    virtual int CopyTo(ox_MESH* target) = 0;
    /// Previous setting.
    virtual int SetCompacting(int on) = 0;
};

/// A byte stream handed to plug-ins: a file, a module resource or a block of global memory.
class ox_IOSTREAM : public ox_OBJECT {
public:
    /// origin 0 the start, 1 the current position, 2 the end; the new position.
    virtual int Seek(int offset, int origin) = 0;
    virtual int Tell() = 0;
    virtual int GetSize() = 0;
    /// 0 while nothing went wrong; -1 after a read that found fewer bytes than it asked for (the
    /// end of the data); 1 after any other error, a failed write among them. The state stays until
    /// a seek from the start.
    virtual int GetError() = 0;
    virtual int Read(void* buffer, int count) = 0;
    virtual int Write(const void* buffer, int count) = 0;
    /// One line without its end into size bytes; its length.
    virtual int ReadLine(char* buffer, int size) = 0;
    /// The text and a line end; 1 when the stream is not in error afterwards.
    virtual int WriteLineA(const char* text) = 0;
    /// The stream's name into size units; 0 and "" when it has none. While a scene is saved this is
    /// the file being saved, though the bytes go to a temporary file beside it until the end.
    virtual int GetFileName(char16_t* buffer, int size) = 0;
    /// Little-endian values. A read answers 0 while the stream is in error or when fewer bytes
    /// than the value takes were left.
    virtual int WriteInt16(int value) = 0;
    virtual int16_t ReadInt16() = 0;
    virtual int WriteInt32(int value) = 0;
    virtual int32_t ReadInt32() = 0;
    /// Reads through a window of size bytes (at most 4096); 0 when buffering is already on.
    virtual int EnableReadBuffer(int size) = 0;
    virtual int Close() = 0;
    /// Copies count bytes from start (count < 0: to the end) into the target; the bytes copied.
    virtual int CopyTo(ox_IOSTREAM* target, int start, int count) = 0;
    virtual int Reserved24(intptr_t, intptr_t) { return 0; }
    /// The UTF-16 text and a UTF-16 line end; 1 when not in error.
    virtual int WriteLine(const char16_t* text) = 0;
    virtual int GetFileNameA(char* buffer, int size) = 0;
    /// Ends the stream at the current position; 1.
    virtual int Truncate() = 0;
    /// Formats into 1024 units and writes them as UTF-16 (no terminator); the units written.
    virtual int PrintF(const char16_t* format, ...) = 0;
    /// Formats into 1024 bytes and writes them (no terminator); the bytes written.
    virtual int PrintFA(const char* format, ...) = 0;
};

/// The object of a toolbar extension (kind 15), as far as the engine calls it: when the extension
/// registers, the engine asks for the object, keeps the answer of its seventh operation as the
/// extension's cached value and releases it.
class ox_TOOLBAREXT {
public:
    virtual int Destroy() = 0;
    virtual int CanDestroy() = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int Reserved5() = 0;
    virtual int Reserved6() = 0;
    /// 7. The value the extension list keeps.
    virtual int GetValue() = 0;
};
