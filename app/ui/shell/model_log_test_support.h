#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <string>
#include <vector>

namespace vellorquin::ui {

// Every signal a model sends, in order, as one line each: "changed 2", "inserted 4-5", "removed 0", "reset",
// "layout".
class ModelLog {
public:
    explicit ModelLog(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             lines.push_back("changed " + rows(first.row(), last.row()));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines.push_back("inserted " + rows(first, last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines.push_back("removed " + rows(first, last));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context_,
                         [this] { lines.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context_,
                         [this] { lines.push_back("layout"); });
    }
    std::vector<std::string> lines;

private:
    static std::string rows(int first, int last) {
        return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
    }
    QObject context_;
};

} // namespace vellorquin::ui
