#pragma once

#include "mailstore/dispatch/IDispatchObject.h"

#include <QString>

// Base of every object of the mail-store component: turns a store failure into DispatchError and
// gives the members a common way to check the kind of call and its arguments.
class CComponentObject : public IDispatchObject
{
public:
    // Answers one call through Call; a CStoreError of the backend arrives as DispatchError.
    Variant Invoke(DispId dispid, EInvokeKind kind, const QList<Variant>& args) final;

protected:
    // Answers one call; throws DispatchError or CStoreError.
    virtual Variant Call(DispId dispid, EInvokeKind kind, const QList<Variant>& args) = 0;

    // The object's kind in messages ("folder").
    virtual QString ObjectName() const = 0;

    // Fails for a member this object does not have.
    [[noreturn]] void ThrowUnknownMember(DispId dispid) const;

    // Fails unless the call reads or calls (methods and property reads are interchangeable).
    void RequireRead(DispId dispid, EInvokeKind kind) const;

    // Fails unless the call writes a property; returns the value written.
    const Variant& RequirePut(DispId dispid, EInvokeKind kind, const QList<Variant>& args) const;

    // Argument index; fails when it is missing.
    const Variant& Arg(DispId dispid, const QList<Variant>& args, int index) const;

    // Argument index, or empty when it is missing.
    static Variant OptionalArg(const QList<Variant>& args, int index);
};
