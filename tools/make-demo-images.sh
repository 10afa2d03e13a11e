#!/usr/bin/env bash
# Draws the pictures of the stand-in's demo documentation into standin/demo/ with ImageMagick:
# sketches of the program's windows and a landscape, with captions. They are committed; run this
# again only to change them (the stand-in embeds whatever lies there at configure time).
#   tools/make-demo-images.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=standin/demo
mkdir -p "$out"
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$font" ] || { echo "missing $font (tools/install-deps.sh installs it)" >&2; exit 1; }
# No time stamps or other varying chunks: the same drawing gives the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

# A window sketch: gradient desktop, a frame with a title bar, and whatever "$@" draws inside.
window() {
  local file="$1" w="$2" h="$3" title="$4"
  shift 4
  convert -size "${w}x${h}" gradient:'#dfe9f5-#9db8d9' \
    -fill '#fdfdfd' -stroke '#5b7da6' -strokewidth 2 -draw "rectangle 20,20 $((w - 20)),$((h - 20))" \
    -fill '#2f5d8f' -stroke none -draw "rectangle 21,21 $((w - 21)),48" \
    -font "$font" -pointsize 16 -fill white -annotate +32+41 "$title" \
    "$@" -dither None -colors 64 "${strip[@]}" "$out/$file"
}

# The image window: labelled boxes, the choose button, save and cancel.
window upload.png 480 300 '选定图片文件' \
  -fill '#333333' -pointsize 14 \
  -annotate +40+86 '图片序号' -annotate +40+122 '图片文件' \
  -annotate +40+158 '图片类型' -annotate +40+194 '图片说明' \
  -fill white -stroke '#8c8c8c' -strokewidth 1 \
  -draw 'rectangle 110,70 360,92' -draw 'rectangle 110,106 360,128' \
  -draw 'rectangle 110,142 220,164' -draw 'rectangle 110,178 440,200' \
  -fill '#e4e4e4' -draw 'roundrectangle 372,70 440,128 4,4' \
  -draw 'roundrectangle 300,236 360,262 4,4' -draw 'roundrectangle 372,236 440,262 4,4' \
  -fill '#222222' -stroke none \
  -annotate +392+104 '选定' -annotate +316+254 '保存' -annotate +390+254 '取消' \
  -fill '#2f5d8f' -annotate +116+87 '3' -annotate +116+123 '~/图片/目录树.png' \
  -annotate +116+159 '.png' -annotate +116+195 '目录树的样子'

# The image list: a header row and striped rows.
rows=()
y=84
for row in '1|2024061009322045701|上传对话框|.png|40040' \
           '2|2024061009335128902|图片列表|.png|44235' \
           '3|2024061110061203403|示例照片|.jpg|13268'; do
  IFS='|' read -r id name desc ext size <<<"$row"
  rows+=(-fill "$([ $((id % 2)) -eq 0 ] && echo '#eef3f9' || echo white)" -stroke none
         -draw "rectangle 22,$((y - 18)) 518,$((y + 8))"
         -fill '#222222' -annotate +32+"$y" "$id" -annotate +70+"$y" "$name"
         -annotate +250+"$y" "$desc" -annotate +370+"$y" "$ext" -annotate +440+"$y" "$size")
  y=$((y + 28))
done
window list.png 540 210 '图片列表' \
  -fill '#d5dde8' -draw 'rectangle 22,50 518,66' \
  -fill '#333333' -pointsize 12 -annotate +32+63 '序号' -annotate +70+63 '图片文件名' \
  -annotate +250+63 '图片说明' -annotate +370+63 '图片类型' -annotate +440+63 '图片大小' \
  -pointsize 13 "${rows[@]}" \
  -fill '#e4e4e4' -stroke '#8c8c8c' -draw 'roundrectangle 40,166 110,190 4,4' \
  -draw 'roundrectangle 122,166 192,190 4,4' -draw 'roundrectangle 204,166 274,190 4,4' \
  -fill '#222222' -stroke none -annotate +60+183 '添加' -annotate +142+183 '修改' \
  -annotate +224+183 '删除'

# The main window: the tree on the left, the body on the right, the image list below it.
window window.png 560 360 'Arkivo - 资料发布工具' \
  -fill white -stroke '#8c8c8c' -strokewidth 1 \
  -draw 'rectangle 30,58 200,330' -draw 'rectangle 210,58 530,240' -draw 'rectangle 210,250 530,330' \
  -stroke none -fill '#333333' -pointsize 13 \
  -annotate +40+80 '- 01 入门指南' -annotate +56+102 '+ 0101 安装' -annotate +68+124 '0102 首次登录' \
  -annotate +56+146 '- 0103 界面概览' -annotate +84+168 '010301 目录树' \
  -annotate +84+190 '010302 正文编辑器' -annotate +40+212 '+ 02 编辑资料' -annotate +40+234 '+ 03 维护' \
  -fill '#7a2f8f' -pointsize 12 \
  -annotate +220+80 '<p>主窗口左侧是目录树，右侧是正文' -annotate +220+98 '编辑器和图片列表。</p>' \
  -annotate +220+122 '<br><center><img src=/documents/images/' \
  -annotate +220+140 '2024061009301512301.png border=0>' -annotate +220+158 '</center><br>' \
  -fill '#dde6f0' -draw 'rectangle 211,251 529,270' \
  -fill '#222222' -annotate +220+265 '序号' -annotate +260+265 '图片文件名' -annotate +420+265 '图片说明' \
  -annotate +224+290 '1' -annotate +260+290 '2024061009301512301' -annotate +420+290 '主窗口' \
  -annotate +224+312 '2' -annotate +260+312 '2024061110054187602' -annotate +420+312 '示例照片'

# A landscape: sky, sun, hills and a lake, drawn in layers, saved as JPEG.
convert -size 640x400 gradient:'#f7b267-#5d4e8c' -rotate 180 \
  -fill '#ffe29a' -draw 'circle 470,150 470,100' \
  -fill '#ffd27099' -draw 'circle 470,150 470,80' \
  -fill '#3d5a80' -draw 'polygon 0,270 90,190 170,240 260,160 360,250 450,200 560,260 640,220 640,400 0,400' \
  -fill '#2b4162' -draw 'polygon 0,310 120,250 230,300 330,240 450,300 560,270 640,300 640,400 0,400' \
  -fill '#6c8ebf' -draw 'rectangle 0,330 640,400' \
  -fill '#9db4d8' -draw 'line 60,350 200,350' -draw 'line 300,365 520,365' -draw 'line 120,380 260,380' \
  -font "$font" -pointsize 22 -fill white -annotate +24+40 '示例照片 · Arkivo' \
  -blur 0x0.6 -quality 85 "${strip[@]}" -sampling-factor 4:2:0 "$out/photo.jpg"

ls -l "$out"
