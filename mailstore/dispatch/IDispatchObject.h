#pragma once

#include "mailstore/dispatch/Variant.h"

#include <QList>

// How a late-bound call reaches a member.
enum class EInvokeKind
{
    Method,
    PropertyGet,
    PropertyPut,
};

// An object of the mail-store component reached by late-bound calls. Objects are used on the thread
// that created them.
class IDispatchObject
{
public:
    virtual ~IDispatchObject() = default;

    // Answers one call of member dispid; a put carries the new value as its last argument. Throws
    // DispatchError for an unknown member, wrong arguments or any failure of the store.
    virtual Variant Invoke(DispId dispid, EInvokeKind kind, const QList<Variant>& args) = 0;
};
