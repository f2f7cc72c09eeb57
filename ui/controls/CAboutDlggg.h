#pragma once

#include <QDialog>

class CXTHyperLink;
class QLabel;

// The about box: the program's name and version, and links to its web page and to its sales and
// support mail addresses.
class CAboutDlggg : public QDialog
{
    Q_OBJECT

public:
    // The addresses the box links to.
    static QString CompanyWebsite();
    static QString SalesMail();
    static QString SupportMail();

    explicit CAboutDlggg(QWidget* parent = nullptr);

    // The three links: the web page, sales, support.
    CXTHyperLink* WebsiteLink() const { return m_website; }
    CXTHyperLink* SalesLink() const { return m_sales; }
    CXTHyperLink* SupportLink() const { return m_support; }

private:
    CXTHyperLink* m_website = nullptr;
    CXTHyperLink* m_sales = nullptr;
    CXTHyperLink* m_support = nullptr;
};
