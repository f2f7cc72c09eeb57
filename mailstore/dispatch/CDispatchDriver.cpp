/*
 * Funnels property reads, property writes and method calls on a held object into InvokeHelper,
 * which settles what an empty handle does and which exceptions callers see. Creation goes through
 * CDispatchFactory and reports failure by its return value instead of by throwing.
 */
#include "mailstore/dispatch/CDispatchDriver.h"

#include "mailstore/dispatch/CDispatchFactory.h"
#include "mailstore/dispatch/DispatchError.h"

#include <new>

bool CDispatchDriver::CreateDispatch(const QString& progId, QString* error)
{
    try
    {
        // Assigned only once creation has succeeded, so after a failure the handle still holds
        // whatever it held before.
        m_object = CDispatchFactory::CreateObject(progId);
        return true;
    }
    catch (const DispatchError& e)
    {
        if (error)
            *error = e.Text();
    }
    catch (const std::exception& e)
    {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

DispatchPtr CDispatchDriver::DetachDispatch()
{
    DispatchPtr object = std::move(m_object);
    m_object.reset();
    return object;
}

Variant CDispatchDriver::GetProperty(DispId dispid, const QList<Variant>& args) const
{
    return InvokeHelper(dispid, EInvokeKind::PropertyGet, args);
}

// The result of the call is dropped, and on an empty handle the write is silently skipped.
void CDispatchDriver::SetProperty(DispId dispid, const Variant& value) const
{
    InvokeHelper(dispid, EInvokeKind::PropertyPut, {value});
}

Variant CDispatchDriver::InvokeMethod(DispId dispid, const QList<Variant>& args) const
{
    return InvokeHelper(dispid, EInvokeKind::Method, args);
}

Variant CDispatchDriver::InvokeHelper(DispId dispid, EInvokeKind kind, const QList<Variant>& args) const
{
    if (!m_object)
        return Variant();
    // Callers catch one exception type only, so whatever else escapes an object is carried in it.
    try
    {
        return m_object->Invoke(dispid, kind, args);
    }
    catch (const DispatchError&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        // This handler must stand before the one for std::exception, its base class, or the
        // message would lose the member id.
        throw DispatchError(QStringLiteral("Out of memory in call of member %1").arg(dispid));
    }
    catch (const std::exception& e)
    {
        throw DispatchError(QString::fromUtf8(e.what()));
    }
}
