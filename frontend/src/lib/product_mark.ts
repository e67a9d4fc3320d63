// The product mark: brand of the start-up screen and of the sidebar, and the desktop icon.
import product_mark_url from '../../public/product-mark.png';

export { product_mark_url };
