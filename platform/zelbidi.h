// Bidirectional layout objects: turn Arabic and Hebrew text between its
// visual form (display order, letters possibly in presentation shapes) and
// its implicit form (logical order), across code pages. The code-page layer
// (zelicu) opens one object per conversion step that touches a
// bidirectional page; nothing else needs these objects. Reordering, shaping
// and the code-page converters are ICU's; this unit decides which of them to
// run from the attribute values set on the object.
//
// An object belongs to one owner and is used by one thread at a time.
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

// Attribute names for m_setvalues_layout. The seven text attributes may be
// combined in one name (any combination of the bits 0x7F); their value is a
// LayoutTextDescriptorRec whose two words each carry every named attribute
// in its own field.
enum : uint32_t {
    kLayoutOrientation = 0x1,
    kLayoutContext = 0x2,
    kLayoutTypeOfText = 0x4,
    kLayoutImplicitAlg = 0x8,
    kLayoutSwapping = 0x10,
    kLayoutNumerals = 0x20,
    kLayoutTextShaping = 0x40,
    kLayoutTextAttrs = 0x7F,
    kLayoutActiveDirectional = 0x10000,    // refused
    kLayoutActiveShapeEditing = 0x20000,   // refused
    kLayoutShapeCharset = 0x40000,         // value: const char*, target code page as text
    kLayoutShapeCharsetSize = 0x80000,     // refused
    kLayoutShapeContextSize = 0x100000,    // refused
    kLayoutInOutTextDescrMask = 0x200000,  // value: const uint64_t*
    kLayoutCheckMode = 0x4000000,          // value: LayoutTextDescriptorRec*
    kLayoutQueryValueSize = 0x8000000,     // value: LayoutTextDescriptorRec*
    kLayoutInOnlyText = 0x10000000,        // value: LayoutTextDescriptorRec*
    kLayoutOutOnlyText = 0x20000000,       // value: LayoutTextDescriptorRec*
};

// Values of the text attributes, each in its field of a 32-bit word.
enum : uint32_t {
    kOrientLtr = 1,
    kOrientRtl = 2,
    kOrientContextual = 5,
    kContextLtr = 0x10,
    kContextRtl = 0x20,
    kTextImplicit = 0x100,
    kTextExplicit = 0x200,
    kTextVisual = 0x300,
    kSwapNo = 0x10000,
    kSwapYes = 0x20000,
    kNumNominal = 0x100000,
    kNumNational = 0x200000,
    kNumContextual = 0x300000,
    kShapeShaped = 0x1000000,
    kShapeNominal = 0x2000000,
};

struct LayoutTextDescriptorRec {
    uint32_t in;   // value on the input side
    uint32_t out;  // value on the output side
};

// One entry of a value list; a list ends with an entry whose name is 0.
struct LayoutValueRec {
    uint32_t name;
    void* value;
};

struct LayoutObjectRec;
typedef LayoutObjectRec* LayoutObject;

// Creates an object from two locale names "language.codepage". Returns null
// with errno ENOMEM, or EBADF when a converter cannot be opened.
LayoutObject m_create_layout(const char* source_locale, const char* target_locale);

// Applies `values` in order. On the first refused entry the object is put
// back as it was, *index gets that entry's position, errno EINVAL, result -1.
int m_setvalues_layout(LayoutObject obj, const LayoutValueRec* values, int* index);

// Transforms code-page text (length -1: up to the NUL) into the target code
// page. *out_size holds the capacity on entry and the bytes written on
// return. Result 0; -1 with errno E2BIG when the output does not fit
// (*out_size then holds the size needed), EILSEQ when the text cannot be
// converted, ENOMEM when memory is short.
int m_transform_layout(LayoutObject obj, const char* text, int32_t length, void* out,
                       size_t* out_size, void* reserved);

// The same for UTF-16 text in host byte order. The caller's text is never
// changed.
int m_wtransform_layout(LayoutObject obj, const UChar* text, int32_t length, void* out,
                        size_t* out_size, void* reserved);

int m_destroy_layout(LayoutObject obj);
