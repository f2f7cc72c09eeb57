#pragma once

#include "base/COleDateTime.h"

#include <QString>

#include <concepts>
#include <memory>

class IDispatchObject;

// A member number of a late-bound object.
using DispId = qint32;

// Shared ownership of a late-bound object.
using DispatchPtr = std::shared_ptr<IDispatchObject>;

// A value passed to or returned by a late-bound call: empty, null, a 32-bit integer, a truth value,
// a date, a text or an object. A null object pointer is the null value, never an object.
class Variant
{
public:
    enum EType
    {
        VT_EMPTY,
        VT_NULL,
        VT_I4,
        VT_BOOL,
        VT_DATE,
        VT_BSTR,
        VT_DISPATCH,
    };

    Variant() = default;
    Variant(int value) : m_type(VT_I4), m_i4(value) {}
    Variant(bool value) : m_type(VT_BOOL), m_bool(value) {}
    Variant(const COleDateTime& value) : m_type(VT_DATE), m_date(value) {}
    Variant(const QString& value) : m_type(VT_BSTR), m_text(value) {}
    Variant(const char* utf8) : m_type(VT_BSTR), m_text(QString::fromUtf8(utf8)) {}
    Variant(DispatchPtr object);
    template <class T>
    requires std::convertible_to<T*, IDispatchObject*> Variant(std::shared_ptr<T> object)
        : Variant(DispatchPtr(std::move(object)))
    {
    }

    // Wider integers and raw pointers would silently become a truth value or be cut.
    Variant(long) = delete;
    Variant(long long) = delete;
    Variant(unsigned) = delete;
    Variant(double) = delete;
    Variant(const void*) = delete;

    // The null value.
    static Variant Null();

    EType GetType() const { return m_type; }
    bool IsEmpty() const { return m_type == VT_EMPTY; }
    bool IsNull() const { return m_type == VT_NULL; }
    bool IsObject() const { return m_type == VT_DISPATCH; }

    // The integer: I4 as is, BOOL as 1 or 0, empty as 0; DispatchError otherwise.
    int ToI4() const;

    // The truth value: BOOL as is, I4 non-zero, empty false; DispatchError otherwise.
    bool ToBool() const;

    // The date: DATE as is, empty as an invalid date; DispatchError otherwise.
    COleDateTime ToDate() const;

    // The text: BSTR as is, empty as "", I4 in decimal; DispatchError otherwise.
    QString ToText() const;

    // The object: DISPATCH as is, empty or null as no object; DispatchError otherwise.
    DispatchPtr ToDispatch() const;

    // The type's name, for messages ("VT_I4").
    static QString TypeName(EType type);

private:
    EType m_type = VT_EMPTY;
    int m_i4 = 0;
    bool m_bool = false;
    COleDateTime m_date;
    QString m_text;
    DispatchPtr m_object;
};
