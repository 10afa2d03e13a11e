// The image panel: the strip of image commands and the list of the selected item's images.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QTreeWidget;

namespace arkivo {

class TDocImagesList;
class TSession;

class TImageView : public QWidget {
  Q_OBJECT

 public:
  // counted: the number of images shown after every fill.
  TImageView(TSession& session, std::function<void(int)> counted, QWidget* parent);
  ~TImageView() override;

  // Reads the item's images and shows them.
  void ShowImgList(const std::string& code);
  void Clear();
  // The buttons of the strip, by designed name, for their menu twins.
  const std::vector<QAbstractButton*>& Buttons() const { return buttons_; }
  // Sizes the name and description columns to the list's width.
  void FitColumns();

  QTreeWidget* ImageListView;
  std::unique_ptr<TDocImagesList> ImgList;

 private:
  TSession& session_;
  std::function<void(int)> counted_;
  std::vector<QAbstractButton*> buttons_;
};

}  // namespace arkivo
