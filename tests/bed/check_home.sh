#!/bin/sh
# check_home.sh HOME: fails if Wine's menu builder left its folders in the tests' home folder,
# then empties the folder for the next run.
home=$1
found=
for folder in .config/menus .local/share/applications .local/share/mime \
              .local/share/desktop-directories; do
    if [ -e "$home/$folder" ]; then found="$found $folder"; fi
done
rm -rf "${home:?}" && mkdir -p "$home"
if [ -n "$found" ]; then
    echo "Wine's menu builder ran: it made$found in $home"
    exit 1
fi
echo "no menu folders in $home"
