# Seeds made elsewhere in the build: copies every file of the folder $2 into the seed folder $1.
set -e
cp "$2"/* "$1"/
