#pragma once
// A test database with the station's data module attached to it as "Data_Base", as the host hands
// its connection over, and the operator messages captured until the fixture goes.

#include "support/fifo_printer.h"
#include "support/mensagens.h"
#include "support/testdb.h"

#include "platform/database.h"

#include <gtest/gtest.h>

class BaseAnexada {
public:
    BaseAnexada();
    ~BaseAnexada();
    BaseAnexada(const BaseAnexada &) = delete;
    BaseAnexada &operator=(const BaseAnexada &) = delete;

    QList<pa::OperatorMessage> mensagens() const { return m_capturadas.lista(); }
    QStringList textosMensagens() const { return m_capturadas.textos(); }
    void esqueceMensagens() { m_capturadas.esquece(); }

    TestDatabase tdb;
    pa::Database db{QStringLiteral("Data_Base")};

private:
    MensagensCapturadas m_capturadas;
};

// The same as a GoogleTest fixture, which skips its test when no test cluster runs.
class TesteComBase : public ::testing::Test, protected BaseAnexada {
protected:
    void SetUp() override { REQUIRE_DB(tdb); }
};

// With a label printer on a named pipe for the labels the test prints.
class TesteComImpressora : public TesteComBase {
protected:
    void SetUp() override
    {
        TesteComBase::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(porta.ok());
        }
    }

    FifoPrinter porta;
};
