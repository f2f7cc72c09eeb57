/*
 * Carries calls by member number to the derived object's Call and words the errors that component
 * objects share. Invoke is the way in and rewraps backend failures. A derived Call uses the checks
 * here before it acts; they either return or throw DispatchError, so it needs no error path of its
 * own.
 */
#include "mailstore/component/CComponentObject.h"

#include "mailstore/backend/CStoreError.h"
#include "mailstore/dispatch/DispatchError.h"

namespace
{
QString MemberText(DispId dispid)
{
    // The cast keeps a negative id from showing a minus sign: -1 becomes 0xffffffff.
    return QStringLiteral("0x%1").arg(quint32(dispid), 0, 16);
}
} // namespace

Variant CComponentObject::Invoke(DispId dispid, EInvokeKind kind, const QList<Variant>& args)
{
    try
    {
        return Call(dispid, kind, args);
    }
    catch (const CStoreError& e)
    {
        // Only the message text is passed on; the ChangeMayBeMade flag does not travel with it.
        throw DispatchError(e.Message());
    }
}

void CComponentObject::ThrowUnknownMember(DispId dispid) const
{
    throw DispatchError(
        QStringLiteral("Unknown member %1 of the %2 object").arg(MemberText(dispid), ObjectName()));
}

void CComponentObject::RequireRead(DispId dispid, EInvokeKind kind) const
{
    if (kind == EInvokeKind::PropertyPut)
        throw DispatchError(QStringLiteral("Member %1 of the %2 object cannot be written")
                                .arg(MemberText(dispid), ObjectName()));
}

const Variant& CComponentObject::RequirePut(DispId dispid, EInvokeKind kind, const QList<Variant>& args) const
{
    if (kind != EInvokeKind::PropertyPut)
        throw DispatchError(QStringLiteral("Member %1 of the %2 object can only be written")
                                .arg(MemberText(dispid), ObjectName()));
    if (args.isEmpty())
        throw DispatchError(QStringLiteral("No value written to member %1 of the %2 object")
                                .arg(MemberText(dispid), ObjectName()));
    // The value is the last argument. The reference points into args, so it is good only as long
    // as that list is.
    return args.last();
}

const Variant& CComponentObject::Arg(DispId dispid, const QList<Variant>& args, int index) const
{
    // index counts from 0 and the message from 1: a missing args[1] is reported as "at least 2
    // argument(s)".
    if (index >= args.size())
        throw DispatchError(QStringLiteral("Member %1 of the %2 object takes at least %3 argument(s)")
                                .arg(MemberText(dispid), ObjectName())
                                .arg(index + 1));
    return args[index];
}

Variant CComponentObject::OptionalArg(const QList<Variant>& args, int index)
{
    return index < args.size() ? args[index] : Variant();
}
