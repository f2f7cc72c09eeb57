#pragma once

#include "mailstore/dispatch/IDispatchObject.h"
#include "mailstore/dispatch/Variant.h"

#include <QList>
#include <QString>

// A handle on one late-bound object, through which every call is made. A call on an empty handle
// does nothing and yields an empty value; a call on an object raises DispatchError when it fails.
class CDispatchDriver
{
public:
    CDispatchDriver() = default;
    explicit CDispatchDriver(DispatchPtr object) : m_object(std::move(object)) {}

    // Creates the object registered under progId and holds it; false, with the reason in *error
    // when given, when it cannot be created.
    bool CreateDispatch(const QString& progId, QString* error = nullptr);

    // Holds object instead of the current one.
    void AttachDispatch(DispatchPtr object) { m_object = std::move(object); }

    // Gives up the object without releasing it and returns it.
    DispatchPtr DetachDispatch();

    // Lets go of the object; the handle is empty afterwards.
    void ReleaseDispatch() { m_object.reset(); }

    // True when the handle holds no object.
    bool IsNull() const { return !m_object; }

    // The object held, or none.
    const DispatchPtr& GetDispatch() const { return m_object; }

    // Reads property dispid, with index or name arguments when it takes them.
    Variant GetProperty(DispId dispid, const QList<Variant>& args = {}) const;

    // Writes property dispid.
    void SetProperty(DispId dispid, const Variant& value) const;

    // Calls method dispid.
    Variant InvokeMethod(DispId dispid, const QList<Variant>& args = {}) const;

    // Makes one call of the given kind.
    Variant InvokeHelper(DispId dispid, EInvokeKind kind, const QList<Variant>& args) const;

private:
    DispatchPtr m_object;
};
