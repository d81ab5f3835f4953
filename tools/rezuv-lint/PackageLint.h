// SPDX-License-Identifier: MIT
#pragma once

// Checks a package directory for what would go wrong when its documents play.
// It reads the documents with the same JsonCpp reader and conversions as the library, so
// "fails to load" here means the library rejects the document too. It never writes.

#include <QString>
#include <QStringList>
#include <QVector>

struct Finding
{
    enum Severity { Error, Warning };
    Severity severity = Error;
    QString file; // the file the finding is about, as given on the command line
    int line = 0; // 1-based place in the file; 0 when the finding concerns the whole file
    int column = 0;
    QString place; // JSON path inside the document, e.g. anims[0]("star").layers[1].frames[2]
    QString what;
    QString why;

    // file:line:column: severity: place: what; why
    QString toString() const;
};

class PackageLint
{
public:
    explicit PackageLint(const QString& packageDir);
    // Restrict the check to these documents; by default every *.flajson of the directory.
    void setDocuments(const QStringList& names);
    QStringList documents() const;
    QVector<Finding> run();

private:
    QString packageDir;
    QStringList chosen;
};
